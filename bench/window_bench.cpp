// The window against a bare WebKitGTK window loading the same page, started in
// turn (A B A B …) in the same display, bus and home, as a user with an xAI key
// starts it: into the main layout (side bar and Create view). The bare window's
// bridge answers each call at once with the answer the app gave it before.
//   - start to the main layout painted: from just before the process is started
//     to the frame after the one that drew the layout (goal: ratio at most 1.3);
//   - a trivial command round trip (get_app_data_path through the bridge)
//     against a bare message round trip to an echo handler (goal: at most 1.5);
//   - resident memory of the window's process and its web processes, the main
//     layout left alone for the idle time (goal: at most 1.3).
// Prints the medians, the median of the per-pair ratios and their spread. Run
// it through bench/run.sh, which gives it a display, a session bus and a
// throw-away home.
//   window_bench [--rounds N] [--idle-ms MS]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "support/compare.h"
#include "window/probe.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Sample {
  double layout_ms = 0;      // start to the main layout painted
  double round_trip_us = 0;  // median batch mean of one call
  double rss_mib = 0;        // resident, window process plus its helpers
  double ui_rss_mib = 0;     // resident, window process alone
  double pss_mib = 0;        // proportional set, all processes
};

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::optional<long> field_kib(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return std::nullopt;
}

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid …; comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

void sample_memory(pid_t root, Sample& sample) {
  for (pid_t pid : process_tree(root)) {
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    double rss = field_kib(proc / "status", "VmRSS:").value_or(0) / 1024.0;
    sample.rss_mib += rss;
    if (pid == root) sample.ui_rss_mib = rss;
    sample.pss_mib += field_kib(proc / "smaps_rollup", "Pss:").value_or(0) / 1024.0;
  }
}

void stop(pid_t pid) {
  auto tree = process_tree(pid);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i == 499) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  for (pid_t helper : tree) {
    if (helper != pid) ::kill(helper, SIGKILL);
  }
}

// Starts one window, follows its probe's report and stops it.
std::optional<Sample> measure(const std::vector<std::string>& argv, bool preload, const fs::path& report,
                              const fs::path& answers, int idle_ms) {
  fs::remove(report);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("LD_PRELOAD=") || entry.starts_with(pixorra::bench::kReportVariable) ||
        entry.starts_with(pixorra::bench::kIdleVariable) || entry.starts_with(pixorra::bench::kAnswersVariable)) {
      continue;
    }
    env_text.emplace_back(entry);
  }
  env_text.push_back(std::string(pixorra::bench::kReportVariable) + "=" + report.string());
  env_text.push_back(std::string(pixorra::bench::kIdleVariable) + "=" + std::to_string(idle_ms));
  env_text.push_back(std::string(pixorra::bench::kAnswersVariable) + "=" + answers.string());
  if (preload) env_text.push_back(std::string("LD_PRELOAD=") + PIXORRA_BENCH_SHIM);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  pid_t pid = 0;
  double started = epoch_ms();
  if (::posix_spawn(&pid, arg_ptrs[0], nullptr, nullptr, arg_ptrs.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", arg_ptrs[0], std::strerror(errno));
    return std::nullopt;
  }

  Sample sample;
  bool shown = false;
  std::size_t lines_read = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + idle_ms / 1000);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended early (status %d)\n", arg_ptrs[0], status);
      return std::nullopt;
    }
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (; lines_read < lines.size(); ++lines_read) {
      std::istringstream words(lines[lines_read]);
      std::string kind;
      words >> kind;
      if (kind == "layout") {
        double at = 0;
        words >> at;
        sample.layout_ms = at - started;
        shown = true;
      } else if (kind == "idle") {
        sample_memory(pid, sample);
      } else if (kind == "roundtrip" && shown) {
        words >> sample.round_trip_us;
        stop(pid);
        return sample;
      } else {
        std::fprintf(stderr, "%s: %s\n", arg_ptrs[0], lines[lines_read].c_str());
        stop(pid);
        return std::nullopt;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "%s: no report within the time limit\n", arg_ptrs[0]);
  stop(pid);
  return std::nullopt;
}

// Stores an xAI key, as the Settings would, so that the app starts into the
// main layout, and writes what the app answers to the calls the page makes on
// the way there (and to the round trip's) for the bare window's bridge.
bool store_key_and_answers(const fs::path& answers) {
  using namespace pixorra;
  commands::Dispatcher dispatcher(std::make_shared<const commands::AppState>(),
                                  [](std::string_view, const json::Json&) {});
  commands::register_all_commands(dispatcher);
  auto call = [&](const std::string& name, json::Json args) {
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    dispatcher.dispatch_command({name, commands::Payload::from_json(std::move(args)),
                                 [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }});
    return future.get();
  };
  if (auto saved = call("save_secrets", {{"secrets", {{"xaiApiKey", "xai-bench-key"}}}}); !saved.ok) {
    std::fprintf(stderr, "the key could not be stored: %s\n", saved.json.c_str());
    return false;
  }
  std::ofstream out(answers);
  for (const char* name : {"get_setup_status", "get_app_data_path"}) {
    auto reply = call(name, json::Json::object());
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name, reply.json.c_str());
      return false;
    }
    out << name << '\t' << reply.json << '\n';
  }
  out << "plugin:event|listen\t1\n";
  return static_cast<bool>(out);
}

// One table row for a field of the samples, paired by round.
void report(const char* measure, const std::vector<Sample>& app, const std::vector<Sample>& bare, double Sample::*field,
            const char* unit, std::optional<pixorra::bench::Goal> goal) {
  std::vector<double> a, b;
  for (std::size_t i = 0; i < app.size(); ++i) {
    a.push_back(app[i].*field);
    b.push_back(bare[i].*field);
  }
  pixorra::bench::report_ratio("window", measure, a, b, unit, 1, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = pixorra::bench::rounds_or(7);
  int idle_ms = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--idle-ms")
      idle_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no display: run bench/run.sh window\n");
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("pixorra-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::vector<std::string> app{PIXORRA_BENCH_APP};
  const std::vector<std::string> bare{PIXORRA_BENCH_BARE, PIXORRA_BENCH_PAGE};
  const fs::path answers = work / "answers", report_file = work / "report";
  if (!store_key_and_answers(answers)) return 1;

  // One warm-up each: the first start creates the vault and fills the caches.
  if (!measure(app, true, report_file, answers, idle_ms) || !measure(bare, false, report_file, answers, idle_ms))
    return 1;
  std::vector<Sample> app_samples, bare_samples;
  for (int round = 0; round < rounds; ++round) {
    auto a = measure(app, true, report_file, answers, idle_ms);
    auto b = measure(bare, false, report_file, answers, idle_ms);
    if (!a || !b) return 1;
    app_samples.push_back(*a);
    bare_samples.push_back(*b);
    std::fprintf(stderr, "round %d: layout %.0f/%.0f ms, call %.0f/%.0f us, rss %.0f/%.0f MiB\n", round + 1,
                 a->layout_ms, b->layout_ms, a->round_trip_us, b->round_trip_us, a->rss_mib, b->rss_mib);
  }
  fs::remove_all(work);

  using pixorra::bench::at_most;
  report("start to the main layout painted (a user with a key) vs a bare WebKitGTK window", app_samples, bare_samples,
         &Sample::layout_ms, "ms", at_most(1.3));
  report("command round trip vs a bare message round trip", app_samples, bare_samples, &Sample::round_trip_us, "us",
         at_most(1.5));
  report("resident memory at the main layout, all processes, vs bare", app_samples, bare_samples, &Sample::rss_mib,
         "MiB", at_most(1.3));
  report("  resident memory at the main layout, window process alone", app_samples, bare_samples, &Sample::ui_rss_mib,
         "MiB", std::nullopt);
  report("  proportional set size at the main layout, all processes", app_samples, bare_samples, &Sample::pss_mib,
         "MiB", std::nullopt);
  return 0;
}
