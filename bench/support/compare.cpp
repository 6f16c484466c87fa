#include "support/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ffmpeg/process.h"

namespace pixorra::bench {
namespace {

// Two decimals below 10, one below 100, none above.
std::string number(double value) {
  double magnitude = std::abs(value);
  if (magnitude >= 100) return fmt::format("{:.0f}", value);
  if (magnitude >= 10) return fmt::format("{:.1f}", value);
  return fmt::format("{:.2f}", value);
}

std::string with_unit(double value, std::string_view unit) {
  return unit.empty() ? number(value) : fmt::format("{} {}", number(value), unit);
}

void print_row(std::string_view benchmark, std::string_view measure, const std::string& ours,
               const std::string& reference, const std::string& ratio, const std::string& spread,
               const std::string& goal, const std::string& verdict) {
  std::string line = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", kRowTag, benchmark, measure, ours, reference,
                                 ratio, spread, goal, verdict);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int rounds_or(int fallback) {
  if (const char* text = std::getenv("PIXORRA_BENCH_ROUNDS")) {
    int rounds = std::atoi(text);
    if (rounds > 0) return rounds;
  }
  return fallback;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<std::vector<std::vector<double>>> take_turns(int rounds, const std::vector<std::string>& names,
                                                           const std::vector<Side>& sides) {
  std::vector<std::vector<double>> samples(sides.size());
  for (int round = 0; round <= rounds; ++round) {
    std::string line = round == 0 ? std::string("warm-up:") : fmt::format("round {}/{}:", round, rounds);
    for (std::size_t i = 0; i < sides.size(); ++i) {
      auto value = sides[i]();
      if (!value) {
        std::fprintf(stderr, "%s failed in %s; the run is invalid\n", names[i].c_str(),
                     round == 0 ? "the warm-up" : fmt::format("round {}", round).c_str());
        return std::nullopt;
      }
      if (round > 0) samples[i].push_back(*value);
      line += fmt::format(" {} {:.4g}", names[i], *value);
    }
    std::fprintf(stderr, "  %s\n", line.c_str());
  }
  return samples;
}

std::optional<std::map<std::string, std::vector<double>>> read_samples(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::map<std::string, std::vector<double>> samples;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream words(line);
    std::string kind, name;
    double value = 0;
    if (words >> kind >> name >> value && kind == "sample") samples[name].push_back(value);
  }
  int status = ::pclose(out);
  if (status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", command.c_str(), status);
    return std::nullopt;
  }
  return samples;
}

std::optional<double> time_it(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run_command(const std::string& program, const std::vector<std::string>& arguments) {
  auto run = ffmpeg::run_process(program, arguments);
  if (!run) {
    std::fprintf(stderr, "%s could not start: %s\n", program.c_str(), run.error().display().c_str());
    return false;
  }
  if (!run->succeeded()) {
    std::fprintf(stderr, "%s failed (exit %d): %s\n", program.c_str(), run->exit_code, run->standard_error.c_str());
    return false;
  }
  return true;
}

std::string Goal::text() const {
  return fmt::format("{} {}", better == Better::Lower ? "<=" : ">=", number(limit));
}

void report_ratio(std::string_view benchmark, std::string_view measure, const std::vector<double>& ours,
                  const std::vector<double>& reference, std::string_view unit, double scale, std::optional<Goal> goal) {
  std::vector<double> a, b, ratios;
  for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i) {
    a.push_back(ours[i] * scale);
    b.push_back(reference[i] * scale);
    ratios.push_back(ours[i] / reference[i]);
  }
  double ratio = median(ratios);
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::string spread = ratios.empty() ? "-" : fmt::format("{}-{}", number(*low), number(*high));
  print_row(benchmark, measure, with_unit(median(a), unit), with_unit(median(b), unit), number(ratio), spread,
            goal ? goal->text() : "-", goal ? (goal->met_by(ratio) ? "met" : "MISSED") : "-");
}

void report_value(std::string_view benchmark, std::string_view measure, const std::vector<double>& values,
                  std::string_view unit, double scale, std::optional<Goal> goal) {
  std::vector<double> scaled;
  for (double value : values) scaled.push_back(value * scale);
  double middle = median(scaled);
  auto [low, high] = std::minmax_element(scaled.begin(), scaled.end());
  std::string spread = scaled.empty() ? "-" : fmt::format("{}-{} {}", number(*low), number(*high), unit);
  print_row(benchmark, measure, with_unit(middle, unit), "-", "-", spread,
            goal ? fmt::format("{} {}", goal->text(), unit) : "-",
            goal ? (goal->met_by(middle) ? "met" : "MISSED") : "-");
}

}  // namespace pixorra::bench
