#include "commands/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/database.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/media.h"
#include "support/temp_data_home.h"
#include "support/text_command_caller.h"
#include "support/unblocking_fifo.h"

namespace pixorra::commands {
namespace {

using json::Json;
namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() { register_file_commands(caller_.dispatcher()); }

  Reply export_image(const fs::path& source, const fs::path& destination) {
    return caller_.call("export_image", json::dump_compact(Json{{"sourcePath", source.string()},
                                                                {"destinationPath", destination.string()}}));
  }

  testing::TempDir dir_;
  testing::TextCommandCaller caller_{std::make_shared<AppState>()};
};

TEST_F(FileCommandsTest, ExportCopiesIntoNewFoldersAndReplacesFiles) {
  auto source = dir_.path() / "clip.mp4";
  ASSERT_TRUE(storage::write_file(source, std::string("video\0bytes", 11)));
  auto nested = dir_.path() / "new" / "folder" / "copy.mp4";
  auto reply = export_image(source, nested);
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(storage::read_file(nested).value(), std::string("video\0bytes", 11));

  auto existing = dir_.path() / "existing.png";
  ASSERT_TRUE(storage::write_file(existing, "an older and much longer content"));
  EXPECT_TRUE(export_image(source, existing).ok);
  EXPECT_EQ(storage::read_file(existing).value(), std::string("video\0bytes", 11));
}

TEST_F(FileCommandsTest, ExportOfAMissingSourceNamesItAndCreatesNothing) {
  auto missing = dir_.path() / "gone.png";
  auto reply = export_image(missing, dir_.path() / "out" / "copy.png");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json::dump_compact(Json("Source image not found: " + missing.string())));
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
}

TEST_F(FileCommandsTest, ExportOntoItsOwnSourceLosesNothing) {
  auto source = dir_.path() / "keep.png";
  ASSERT_TRUE(storage::write_file(source, "precious"));
  fs::create_symlink(source, dir_.path() / "alias.png");
  for (const auto& destination : {source, dir_.path() / "." / "keep.png", dir_.path() / "alias.png"}) {
    EXPECT_TRUE(export_image(source, destination).ok) << destination;
    EXPECT_EQ(storage::read_file(source).value(), "precious") << destination;
  }
}

// Everything in the data folder belongs to the program; an export written
// there could replace the live database.
TEST_F(FileCommandsTest, ExportIntoTheDataFolderIsRefusedAndLosesNothing) {
  testing::TempDataHome home;
  auto data = storage::app_data_dir().value();
  auto db = db::Database::open(data / "vault.db").value();
  db::VaultItem item;
  item.id = "kept";
  item.prompt = "p";
  item.file_path = "/f.png";
  item.created_at = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(db->insert_vault_item(item));
  ASSERT_TRUE(storage::write_file(data / "brand_kit.json", "kit"));
  fs::create_directories(data / "media");
  ASSERT_TRUE(storage::write_file(data / "media" / "a.png", "image a"));
  auto source = dir_.path() / "picture.png";
  ASSERT_TRUE(storage::write_file(source, "picture"));
  fs::create_symlink(data / "vault.db", dir_.path() / "link-to-vault.db");

  for (const auto& destination :
       {data / "vault.db", data / "brand_kit.json", data / "media" / "a.png", data / "media" / ".." / "vault.db",
        data / "media" / "new.png", dir_.path() / "link-to-vault.db"}) {
    auto reply = export_image(source, destination);
    EXPECT_FALSE(reply.ok) << destination;
    EXPECT_EQ(reply.json, json::dump_compact(Json("The export cannot be written into the vault's data folder: " +
                                                  destination.string())));
  }
  EXPECT_EQ(db->list_vault_items(std::nullopt, false).value().size(), 1u);
  EXPECT_EQ(storage::read_file(data / "brand_kit.json").value(), "kit");
  EXPECT_EQ(storage::read_file(data / "media" / "a.png").value(), "image a");
  EXPECT_FALSE(fs::exists(data / "media" / "new.png"));
}

// The program's own files are private (mask 077); an export, and the folders
// made for it, are the user's.
TEST_F(FileCommandsTest, AnExportTakesTheUsersFileMode) {
  auto source = dir_.path() / "a.png";
  ASSERT_TRUE(storage::write_file(source, "a"));
  mode_t mask = ::umask(022);
  storage::use_private_file_modes();
  EXPECT_TRUE(export_image(source, dir_.path() / "shared.png").ok);
  EXPECT_TRUE(export_image(source, dir_.path() / "new" / "folder" / "shared.png").ok);
  ::umask(mask);
  const auto file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const auto folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  EXPECT_EQ(fs::status(dir_.path() / "shared.png").permissions(), file);
  EXPECT_EQ(fs::status(dir_.path() / "new" / "folder" / "shared.png").permissions(), file);
  EXPECT_EQ(fs::status(dir_.path() / "new").permissions(), folder);
  EXPECT_EQ(fs::status(dir_.path() / "new" / "folder").permissions(), folder);
}

TEST_F(FileCommandsTest, ExportFailuresAreIoErrors) {
  auto source = dir_.path() / "a.png";
  ASSERT_TRUE(storage::write_file(source, "a"));
  ASSERT_TRUE(storage::write_file(dir_.path() / "file", "a"));
  for (const auto& destination : {dir_.path() / "file" / "below.png", dir_.path()}) {
    auto reply = export_image(source, destination);
    EXPECT_FALSE(reply.ok) << destination;
    EXPECT_TRUE(reply.json.starts_with("\"IO error: ")) << reply.json;
  }
}

TEST_F(FileCommandsTest, ExportOfAFifoOrDeviceIsRefusedAtOnce) {
  testing::UnblockingFifo fifo(dir_.path() / "pipe.png");
  for (const fs::path& source : {fifo.path(), fs::path("/dev/zero")}) {
    auto reply = export_image(source, dir_.path() / "copy.png");
    EXPECT_FALSE(reply.ok) << source;
    EXPECT_EQ(reply.json, json::dump_compact(Json("IO error: not a regular file: " + source.string())));
  }
  EXPECT_FALSE(fifo.was_opened());
  EXPECT_FALSE(fs::exists(dir_.path() / "copy.png"));
}

TEST_F(FileCommandsTest, DataUrlsCarryTheMimeTypeAndBase64) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  for (const auto& c : {Case{"a.PNG", "\x89PNG", "data:image/png;base64,iVBORw=="},
                        Case{"three.jpg", "abc", "data:image/jpeg;base64,YWJj"},
                        Case{"four.bin", "abcd", "data:application/octet-stream;base64,YWJjZA=="},
                        Case{"empty.webp", "", "data:image/webp;base64,"}}) {
    auto path = dir_.path() / c.name;
    ASSERT_TRUE(storage::write_file(path, c.bytes));
    EXPECT_EQ(caller_.call_json("read_image_as_data_url", json::dump_compact(Json{{"filePath", path.string()}})),
              c.expected)
        << c.name;
  }
}

TEST_F(FileCommandsTest, DataUrlOfAMissingFileIsAnIoError) {
  auto reply = caller_.call("read_image_as_data_url",
                            json::dump_compact(Json{{"filePath", (dir_.path() / "gone.png").string()}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"x("IO error: No such file or directory (os error 2)")x");
}

// Only regular files, and none above the cap: a FIFO would block the call for
// ever, /dev/zero would grow without end, a huge file would be held whole (a
// file of exactly the cap is taken: see the storage test of file_as_data_url).
TEST_F(FileCommandsTest, DataUrlsAreMadeOnlyOfRegularFilesUpToTheCap) {
  testing::UnblockingFifo fifo(dir_.path() / "pipe.png");
  auto above_cap = dir_.path() / "above-cap.png";
  ASSERT_TRUE(storage::write_file(above_cap, ""));
  fs::resize_file(above_cap, storage::kMaxDataUrlSourceBytes + 1);

  auto read = [&](const fs::path& path) {
    return caller_.call("read_image_as_data_url", json::dump_compact(Json{{"filePath", path.string()}}));
  };
  for (const fs::path& path : {fifo.path(), fs::path("/dev/zero"), dir_.path()}) {
    auto reply = read(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.json, json::dump_compact(Json("IO error: not a regular file: " + path.string())));
  }
  EXPECT_FALSE(fifo.was_opened());
  auto refused = read(above_cap);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json.substr(0, 300),
            json::dump_compact(Json("IO error: " + above_cap.string() +
                                    " is too large (67108865 bytes; the limit is 67108864 bytes)")));
}

}  // namespace
}  // namespace pixorra::commands
