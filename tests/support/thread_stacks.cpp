#include "support/thread_stacks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "storage/unique_fd.h"
#include "support/thread_state.h"
#include "util/child_process.h"

namespace pixorra::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMaxFrames = 48;
constexpr std::size_t kMaxThreads = 1024;
// The frames of the signal handler and of the kernel's return from it, above
// the frame the thread stood in.
constexpr int kHandlerFrames = 2;
// A frame named longer than this is cut (templates and lambdas name whole types).
constexpr std::size_t kLongestName = 240;

// Where a thread asked for its stack records it. Written by that thread's
// signal handler, read once `answered` is set.
struct Slot {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> answered{false};
  int count = 0;
  void* frames[kMaxFrames];
};

std::array<Slot, kMaxThreads> slots;
sem_t answers;

int stack_signal() {
  return SIGRTMIN + 6;
}

// Only what is safe in a signal handler: backtrace() once it has been called
// before (the first call loads the unwinder), stores and sem_post.
void on_stack_request(int) {
  const int saved = errno;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (auto& slot : slots) {
    const pid_t owner = slot.thread.load();
    if (owner == 0) break;
    if (owner != self || slot.answered.load()) continue;
    slot.count = ::backtrace(slot.frames, kMaxFrames);
    slot.answered.store(true);
    ::sem_post(&answers);
    break;
  }
  errno = saved;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* warm[1];
    ::backtrace(warm, 1);
    ::sem_init(&answers, 0, 0);
    struct sigaction action {};
    action.sa_handler = on_stack_request;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(stack_signal(), &action, nullptr);
  });
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The thread's state letter from its stat line, and the kernel function it sleeps in.
std::string state_of(const fs::path& task) {
  const std::string stat = read_all(task / "stat");
  const auto name_end = stat.rfind(") ");
  std::string state = name_end == std::string::npos ? "?" : stat.substr(name_end + 2, 1);
  const std::string sleeps_in = trimmed(read_all(task / "wchan"));
  if (!sleeps_in.empty() && sleeps_in != "0") state += " in " + sleeps_in;
  return state;
}

// Whether the thread blocks `signal` (GLib's threads block them all): it
// would never answer.
bool blocks(const fs::path& task, int signal) {
  const std::string status = read_all(task / "status");
  const auto at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return ((mask >> (signal - 1)) & 1) != 0;
}

std::vector<pid_t> threads_but_mine() {
  const pid_t self = current_thread_id();
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    const pid_t thread = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (thread > 0 && thread != self && threads.size() < kMaxThreads - 1) threads.push_back(thread);
  }
  return threads;
}

// Waits until `count` threads answered or `deadline` passed.
void await_answers(std::size_t count, Clock::time_point deadline) {
  for (std::size_t answered = 0; answered < count;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const long long nanos = until.tv_nsec + left.count();
    until.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    if (::sem_clockwait(&answers, CLOCK_MONOTONIC, &until) == 0) {
      ++answered;
    } else if (errno != EINTR) {
      return;
    }
  }
}

// A code address: the file it was loaded from and its address there.
struct Place {
  std::string module;
  std::uintptr_t offset = 0;
  std::string symbol;  // the nearest exported symbol, when any
};

Place place_of(void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return {"?", reinterpret_cast<std::uintptr_t>(address), {}};
  }
  Place place;
  // The program itself has no name in the list of loaded objects.
  static const std::string program = [] {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).string();
  }();
  place.module = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : program;
  place.offset = reinterpret_cast<std::uintptr_t>(address) - map->l_addr;
  if (info.dli_sname != nullptr) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                      &std::free);
    place.symbol = status == 0 && plain ? plain.get() : info.dli_sname;
  }
  return place;
}

std::string hex(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(value));
  return text;
}

// What `arguments` prints on its standard output within `deadline`; empty
// when it cannot start. A run past the deadline is killed.
std::string output_of(const std::vector<std::string>& arguments, Clock::time_point deadline) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  storage::UniqueFd reading(ends[0]);
  auto child = [&] {
    storage::UniqueFd writing(ends[1]);
    return util::spawn_child(arguments, {util::ChildStream::null(), util::ChildStream::descriptor(writing.get()),
                                         util::ChildStream::null()});
  }();
  if (!child) return {};
  std::string out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{reading.get(), POLLIN, 0};
    const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::kill(*child, SIGKILL);
      break;
    }
    char buffer[8192];
    const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  (void)util::wait_child(*child);
  return out;
}

std::string cut(std::string text) {
  if (text.size() > kLongestName) text = text.substr(0, kLongestName) + "…";
  return text;
}

// Names each place: addr2line's "function at file:line", run once per
// module, with the calls inlined there on lines of their own below it.
std::vector<std::string> names_of(const std::vector<Place>& places, Clock::time_point deadline) {
  std::map<std::string, std::vector<std::size_t>> by_module;
  for (std::size_t i = 0; i < places.size(); ++i) by_module[places[i].module].push_back(i);
  std::vector<std::string> names(places.size());
  constexpr std::string_view kInlined = " (inlined by) ";
  for (const auto& [module, indices] : by_module) {
    std::vector<std::string> command{"addr2line", "-C", "-f", "-i", "-p", "-e", module};
    for (auto i : indices) command.push_back(hex(places[i].offset));
    const std::string out = module == "?" ? std::string() : output_of(command, deadline);
    // One line per place, each followed by those of the calls inlined at it.
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < out.size();) {
      const auto end = std::min(out.find('\n', from), out.size());
      std::string line = out.substr(from, end - from);
      from = end + 1;
      if (line.starts_with(kInlined) && !lines.empty()) {
        lines.back() += "\n  (inlined by) " + cut(line.substr(kInlined.size()));
      } else {
        lines.push_back(cut(std::move(line)));
      }
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const Place& place = places[indices[k]];
      std::string name = k < lines.size() ? lines[k] : std::string();
      if (name.empty() || name.starts_with("??")) {
        name = cut((place.symbol.empty() ? std::string("??") : place.symbol) + " in " +
                   fs::path(module).filename().string() + "+" + hex(place.offset));
      }
      names[indices[k]] = std::move(name);
    }
  }
  return names;
}

}  // namespace

std::vector<ThreadStack> thread_stacks(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  install_handler();
  const auto threads = threads_but_mine();
  // Each thread's state as it was before the signal woke it.
  std::vector<ThreadStack> stacks;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const fs::path task = "/proc/self/task/" + std::to_string(threads[i]);
    stacks.push_back({threads[i], trimmed(read_all(task / "comm")), state_of(task), {}});
    slots[i].answered.store(false);
    slots[i].count = 0;
    slots[i].thread.store(threads[i]);
  }
  slots[threads.size()].thread.store(0);
  std::size_t asked = 0;
  for (pid_t thread : threads) {
    const fs::path task = "/proc/self/task/" + std::to_string(thread);
    if (!blocks(task, stack_signal()) && ::syscall(SYS_tgkill, ::getpid(), thread, stack_signal()) == 0) ++asked;
  }
  // Half the time for the answers, the rest for naming the frames.
  await_answers(asked, Clock::now() + limit / 2);

  std::vector<Place> places;
  std::vector<std::pair<std::size_t, std::size_t>> frame_of;  // (stack, frame) of each place
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!slots[i].answered.load()) continue;
    for (int f = kHandlerFrames; f < slots[i].count; ++f) {
      // A return address is one past its call: the call's line is the one before it.
      auto* address = static_cast<char*>(slots[i].frames[f]) - (f > kHandlerFrames ? 1 : 0);
      places.push_back(place_of(address));
      frame_of.emplace_back(i, stacks[i].frames.size());
      stacks[i].frames.emplace_back();
    }
  }
  const auto names = names_of(places, deadline);
  for (std::size_t p = 0; p < places.size(); ++p) stacks[frame_of[p].first].frames[frame_of[p].second] = names[p];
  return stacks;
}

}  // namespace pixorra::testing
