#pragma once

// What every benchmark shares: timing sides in turns and reporting one table
// row per comparison. bench/run.sh collects the rows of all benchmarks (the
// lines that begin with kRowTag on standard output) into one table.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixorra::bench {

inline constexpr std::string_view kRowTag = "bench-row";

// The rounds to run: PIXORRA_BENCH_ROUNDS when set to a positive number, else `fallback`.
int rounds_or(int fallback);

double median(std::vector<double> values);

// One side of a comparison: does its work once and answers the measure (for
// example seconds), or none when the work failed.
using Side = std::function<std::optional<double>()>;

// Runs the sides in turns, A B C A B C …, `rounds` times after one untimed
// warm-up turn (so that both sides are warm), and answers each side's samples
// in the order given. A failure of any side ends the run: none, with the side's
// name and round on standard error.
std::optional<std::vector<std::vector<double>>> take_turns(int rounds, const std::vector<std::string>& names,
                                                           const std::vector<Side>& sides);

// Times `work` (which answers whether it succeeded) in seconds.
std::optional<double> time_it(const std::function<bool()>& work);

// Runs `program` with `arguments` (no shell) and answers whether it exited with
// status 0; when not, its standard error is passed on to ours.
bool run_command(const std::string& program, const std::vector<std::string>& arguments);

// Runs `command` through the shell and gathers the lines "sample <name> <value>"
// it prints, by name; none when it fails (its messages are on standard error).
std::optional<std::map<std::string, std::vector<double>>> read_samples(const std::string& command);

struct Goal {
  enum class Better { Lower, Higher } better = Better::Lower;
  double limit = 0;
  bool met_by(double value) const { return better == Better::Lower ? value <= limit : value >= limit; }
  std::string text() const;
};
inline Goal at_most(double limit) {
  return {Goal::Better::Lower, limit};
}
inline Goal at_least(double limit) {
  return {Goal::Better::Higher, limit};
}

// Prints one row comparing paired samples (same round = same pair): both
// medians in `unit`, the median of the per-round ratios ours / reference, their
// spread (lowest–highest) and whether the median ratio meets `goal`. `scale`
// converts the samples into `unit` for display.
void report_ratio(std::string_view benchmark, std::string_view measure, const std::vector<double>& ours,
                  const std::vector<double>& reference, std::string_view unit, double scale, std::optional<Goal> goal);

// Prints one row of a measure without a reference: its median and spread
// (lowest–highest) in `unit`, and whether the median meets `goal`.
void report_value(std::string_view benchmark, std::string_view measure, const std::vector<double>& values,
                  std::string_view unit, double scale, std::optional<Goal> goal);

}  // namespace pixorra::bench
