// Every child the program starts (ffmpeg, xdg-open and the browser it starts)
// gets its three standard streams and nothing else of ours: no libcurl socket,
// no database file, no pipe of another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "backup/reveal_folders.h"
#include "ffmpeg/process.h"
#include "http/client.h"
#include "platform/opener.h"
#include "storage/unique_fd.h"
#include "support/fake_http_service.h"
#include "support/killed_run.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"
#include "util/child_process.h"

namespace pixorra {
namespace {

namespace fs = std::filesystem;
using storage::UniqueFd;

// Descriptors that a careless spawn would hand on: none is close-on-exec.
class ChildDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = UniqueFd(::open("/dev/null", O_RDONLY));
    socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(file_ && socket_);
    // A pooled keep-alive connection of the real HTTP client.
    service_.on("GET", "/ping", testing::Answer::text("pong"));
    ASSERT_TRUE(client_.send(http::Request::get(service_.url("/ping"))));

    // "xdg-open" on PATH is the lister, reporting into a file.
    fs::create_symlink(PIXORRA_LIST_FDS, bin_.path() / "xdg-open");
    list_ = bin_.path() / "fds.txt";
  }

  // What the child wrote, waiting for a child that nobody waits for.
  std::string listed() {
    for (int i = 0; i < 200 && !fs::exists(list_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return testing::read_file(list_);
  }

  UniqueFd file_, socket_;
  testing::FakeHttpService service_;
  http::Client client_;
  testing::TempDir bin_;
  fs::path list_;
};

TEST_F(ChildDescriptors, EveryChildStartsWithOnlyItsStandardStreams) {
  testing::ScopedEnv path("PATH", bin_.path().string() + ":/usr/bin:/bin");
  testing::ScopedEnv target("PIXORRA_FD_LIST", list_.string());
  struct Case {
    const char* name;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"ffmpeg runner",
       [] {
         auto run = ffmpeg::run_process(PIXORRA_LIST_FDS, {});
         ASSERT_TRUE(run) << run.error().display();
       }},
      {"opener (page links, the X connection)",
       [] {
         auto launch = platform::system_opener()->open("https://example.com/authorize");
         ASSERT_TRUE(launch) << launch.error().display();
         EXPECT_EQ(launch->wait(), std::nullopt);
       }},
      {"data folder", [] { ASSERT_TRUE(backup::reveal_vault_folders(*platform::system_opener())); }},
      {"spawn_child",
       [] {
         auto pid = util::spawn_child({PIXORRA_LIST_FDS});
         ASSERT_TRUE(pid);
         util::wait_child(*pid);
       }},
  };
  for (const auto& c : cases) {
    fs::remove(list_);
    c.start();
    EXPECT_EQ(listed(), "0 1 2") << c.name;
  }
}

TEST_F(ChildDescriptors, StreamsGoWhereTheyAreSent) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  UniqueFd read_end(out[0]), write_end(out[1]);
  auto pid = util::spawn_child(
      {PIXORRA_LIST_FDS},
      {util::ChildStream::null(), util::ChildStream::descriptor(write_end.get()), util::ChildStream::inherit()});
  ASSERT_TRUE(pid);
  write_end.reset();
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  EXPECT_EQ(util::wait_child(*pid), 0);
  EXPECT_EQ(text, "0 1 2");
}

// What `sh -c umask` prints when started with `file_mask`.
std::string child_umask(std::optional<mode_t> file_mask, util::ChildEnd end = util::ChildEnd::Free) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  UniqueFd read_end(out[0]), write_end(out[1]);
  auto pid = util::spawn_child(
      {"sh", "-c", "umask"},
      {util::ChildStream::null(), util::ChildStream::descriptor(write_end.get()), util::ChildStream::inherit()},
      file_mask, end);
  if (!pid) return "not started";
  write_end.reset();
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  auto status = util::wait_child(*pid);
  if (!status || !WIFEXITED(*status)) return text + "(ended by a signal)";
  return text;
}

// The program's own files are private (mask 077), but what it opens for the
// user (a browser, a file manager) gets the user's mask.
// A child that ends with its thread (ffmpeg) gets its mask as well, and is
// not ended early by a thread of its own that set it.
TEST(SpawnChild, AGivenFileMaskIsTheChildsAloneAndTheProcessKeepsItsOwn) {
  mode_t before = ::umask(077);
  for (auto end : {util::ChildEnd::Free, util::ChildEnd::WithTheThread}) {
    EXPECT_EQ(child_umask(022, end), "0022\n");
    EXPECT_EQ(child_umask(027, end), "0027\n");
    EXPECT_EQ(child_umask(std::nullopt, end), "0077\n");
  }
  EXPECT_EQ(::umask(before), 077);
}

// A child started to end with its thread is killed when that thread ends; a
// free one (the browser the opener starts) lives on.
TEST(SpawnChild, OnlyAChildAskedToEndsWithTheThreadThatStartedIt) {
  pid_t bound = -1, free = -1;
  std::thread([&] {
    bound = util::spawn_child({"sleep", "600"}, {}, std::nullopt, util::ChildEnd::WithTheThread).value_or(-1);
    free = util::spawn_child({"sleep", "600"}, {}, std::nullopt, util::ChildEnd::Free).value_or(-1);
  }).join();
  ASSERT_GT(bound, 0);
  ASSERT_GT(free, 0);
  auto status = testing::wait_for_end(bound, std::chrono::seconds(20));
  if (!status) ::kill(bound, SIGKILL);
  ASSERT_TRUE(status) << "the child still runs 20 s after its thread ended";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  // Both were told at the thread's end: the free one is untouched.
  EXPECT_EQ(::waitpid(free, nullptr, WNOHANG), 0) << "the free child ended with the thread";
  ::kill(free, SIGKILL);
  (void)util::wait_child(free);
}

TEST(SpawnChild, FailuresAnswerTheSystemError) {
  EXPECT_EQ(util::spawn_child({"/nonexistent/program"}).error(), ENOENT);
  EXPECT_EQ(util::spawn_child({}).error(), EINVAL);
  // A NUL would silently cut the argument short.
  EXPECT_EQ(util::spawn_child({"printf", std::string("a\0b", 3)}).error(), EINVAL);
}

}  // namespace
}  // namespace pixorra
