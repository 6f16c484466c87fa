#include "storage/unfinished_writes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

struct Folders {
  TempDir root;
  fs::path data = root.path() / "data";
  fs::path exports = root.path() / "exports";
  Folders() {
    fs::create_directories(data);
    fs::create_directories(exports);
  }
};

// A noted file is noted only while it is written: committed or dropped, the
// note goes with it, and the finished file stays.
TEST(UnfinishedWrites, ANoteLastsAsLongAsItsTemporaryFile) {
  Folders folders;
  auto target = folders.exports / "backup.zip";
  {
    auto file = AtomicFile::create(target, kPrivateFileMode, folders.data).value();
    ASSERT_TRUE(write_all(file.fd(), "half"));
    EXPECT_EQ(names_in(folders.data).size(), 1u);
    EXPECT_EQ(names_in(folders.exports).size(), 1u);
  }
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});
  EXPECT_EQ(names_in(folders.exports), std::vector<std::string>{});

  auto file = AtomicFile::create(target, kPrivateFileMode, folders.data).value();
  ASSERT_TRUE(write_all(file.fd(), "whole"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});
  EXPECT_EQ(names_in(folders.exports), std::vector<std::string>{"backup.zip"});
  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(read_file(target).value(), "whole");
}

// A file another running process is still writing is left to it, even by a
// start of its own; once that process is gone the next start removes it.
TEST(UnfinishedWrites, AFileStillBeingWrittenIsLeftAlone) {
  Folders folders;
  auto file = AtomicFile::create(folders.exports / "backup.zip", kPrivateFileMode, folders.data).value();
  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(names_in(folders.exports).size(), 1u);
  EXPECT_EQ(names_in(folders.data).size(), 1u);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto killed = AtomicFile::create(folders.exports / "other.zip", kPrivateFileMode, folders.data);
    ::_exit(killed && write_all(killed->fd(), "partial") ? (::kill(::getpid(), SIGKILL), 0) : 1);
  }
  int status = testing::status_of_child(child, "the killed writer");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(names_in(folders.exports).size(), 2u);

  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(names_in(folders.exports).size(), 1u) << "the killed run's file goes, the live one stays";
  ASSERT_TRUE(write_all(file.fd(), "whole"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(names_in(folders.exports), std::vector<std::string>{"backup.zip"});
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});
}

// A note only ever removes a regular file with a temporary file's name: what
// else it may name (written by hand, or damaged) stays, and the note goes.
TEST(UnfinishedWrites, ANoteNeverRemovesWhatIsNotATemporaryFile) {
  Folders folders;
  auto keep = [&](const std::string& name) {
    auto path = folders.exports / name;
    EXPECT_TRUE(write_file(path, "the user's"));
    return path.string();
  };
  fs::create_directories(folders.exports / ".folder.tmp-abcdef");
  fs::create_symlink(keep("target.txt"), folders.exports / ".link.tmp-abcdef");
  const std::vector<std::string> named = {
      keep("report.pdf"),
      keep(".report.pdf.tmp-abc"),
      keep(".report.pdf.tmp-abc+ef"),
      keep(".tmp-abcdef"),
      ".relative.tmp-abcdef",
      (folders.exports / ".folder.tmp-abcdef").string(),
      (folders.exports / ".link.tmp-abcdef").string(),
      (folders.exports / ".gone.tmp-abcdef").string(),
  };
  for (std::size_t i = 0; i < named.size(); ++i) {
    ASSERT_TRUE(write_file(folders.data / (".unfinished-write-" + std::to_string(i)), named[i]));
  }
  // A note that was never finished names a file that was never made.
  keep(".drafted.tmp-abcdef");
  ASSERT_TRUE(write_file(folders.data / ".unfinished-write-9.new", (folders.exports / ".drafted.tmp-abcdef").string()));
  auto before = names_in(folders.exports);

  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(names_in(folders.exports), before);
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});
}

// A note reaches its file only by the folder path the program wrote: never
// through a linked folder or a ".." to a file of the same kind of name
// elsewhere, and never to a file older than the note (the program notes its
// files before it makes them). A file the program noted while its folder was
// reached through a link is still removed, as the note names the folder itself.
TEST(UnfinishedWrites, ANoteNeverReachesThroughALinkedFolderOrDotDot) {
  Folders folders;
  auto elsewhere = folders.root.path() / "elsewhere";
  fs::create_directories(elsewhere / "inner");
  for (const auto* name : {".secret.tmp-abcdef", ".other.tmp-abcdef", ".third.tmp-abcdef", ".older.tmp-abcdef"}) {
    ASSERT_TRUE(write_file(elsewhere / name, "the user's"));
  }
  // Last written an hour ago, as a file the user keeps would be.
  fs::last_write_time(elsewhere / ".older.tmp-abcdef", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directory_symlink(elsewhere, folders.exports / "linked");
  const std::vector<std::string> named = {
      (folders.exports / "linked" / ".secret.tmp-abcdef").string(),
      (folders.exports / ".." / "elsewhere" / ".other.tmp-abcdef").string(),
      (elsewhere / "inner" / ".." / ".third.tmp-abcdef").string(),
      (elsewhere / "." / ".third.tmp-abcdef").string(),
      (elsewhere).string() + "//.third.tmp-abcdef",
      (elsewhere / ".older.tmp-abcdef").string(),
  };
  for (std::size_t i = 0; i < named.size(); ++i) {
    ASSERT_TRUE(write_file(folders.data / (".unfinished-write-" + std::to_string(i)), named[i]));
  }
  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{".older.tmp-abcdef", ".other.tmp-abcdef",
                                                           ".secret.tmp-abcdef", ".third.tmp-abcdef", "inner"}));
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto killed = AtomicFile::create(folders.exports / "linked" / "backup.zip", kPrivateFileMode, folders.data);
    ::_exit(killed && write_all(killed->fd(), "partial") ? (::kill(::getpid(), SIGKILL), 0) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(names_in(elsewhere).size(), 6u);
  ASSERT_TRUE(remove_unfinished_writes(folders.data));
  EXPECT_EQ(names_in(elsewhere).size(), 5u) << "the killed export's own file goes";
  EXPECT_EQ(names_in(folders.data), std::vector<std::string>{});
}

}  // namespace
}  // namespace pixorra::storage
