#include "commands/vault_commands.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "support/temp_data_home.h"
#include "support/test_images.h"
#include "support/text_command_caller.h"
#include "support/unblocking_fifo.h"

namespace pixorra::commands {
namespace {

using json::Json;
namespace fs = std::filesystem;

class VaultCommandsTest : public ::testing::Test {
 protected:
  VaultCommandsTest() {
    state_->db = db::Database::open(home_.data_dir() / "vault.db").value();
    register_vault_commands(caller_.dispatcher());
  }

  Json save(const std::string& file_path, bool favorite = false) {
    auto request = Json{{"prompt", "p"}, {"filePath", file_path}, {"isFavorite", favorite}};
    auto reply = caller_.call("save_to_vault", json::dump_compact(Json{{"request", request}}));
    EXPECT_TRUE(reply.ok) << reply.json;
    return json::parse_keep_duplicates(reply.json).value();
  }

  // A file with content at `path`, with its folders.
  static fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(storage::write_file(path, "bytes"));
    return path;
  }

  testing::TempDataHome home_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  testing::TextCommandCaller caller_{state_};
};

TEST_F(VaultCommandsTest, SaveToVaultWithoutAReadableImageStoresAnItemWithoutThumbnail) {
  auto item = save(home_.root() / "missing.png");
  EXPECT_EQ(item["filePath"], (home_.root() / "missing.png").string());
  EXPECT_EQ(item["prompt"], "p");
  for (const char* key : {"caption", "thumbnailPath", "aspectRatio", "duration", "tags", "formatId", "formatOverlay"}) {
    EXPECT_TRUE(item[key].is_null()) << key;
  }
  EXPECT_EQ(item["mediaType"], "image");
  EXPECT_EQ(item["isTemplate"], false);
  EXPECT_EQ(item["id"].get<std::string>().size(), 36u);

  auto listed = caller_.call_json("list_vault_items", R"({"favoritesOnly":false})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], item);  // same id and createdAt
}

TEST_F(VaultCommandsTest, SaveToVaultMakesAThumbnailAndKeepsTheFileWhereItIs) {
  auto image = home_.root() / "pictures" / "cat.png";
  fs::create_directories(image.parent_path());
  testing::write_test_image(image, 640, 480);
  auto item = save(image.string(), true);
  auto id = item["id"].get<std::string>();
  EXPECT_EQ(item["thumbnailPath"], (home_.data_dir() / "thumbnails" / (id + "_thumb.jpg")).string());
  EXPECT_TRUE(fs::exists(item["thumbnailPath"].get<std::string>()));
  EXPECT_EQ(item["isFavorite"], true);
  EXPECT_TRUE(fs::exists(image));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "media" / "cat.png"));
}

// Neither blocks nor spins: the item is saved at once, without a thumbnail.
TEST_F(VaultCommandsTest, SaveToVaultOfAFifoOrDeviceStoresAnItemWithoutThumbnail) {
  testing::UnblockingFifo fifo(home_.root() / "pipe.png");
  for (const fs::path& path : {fifo.path(), fs::path("/dev/zero")}) {
    auto item = save(path.string());
    EXPECT_EQ(item["filePath"], path.string());
    EXPECT_TRUE(item["thumbnailPath"].is_null()) << path;
  }
  EXPECT_FALSE(fifo.was_opened());
}

TEST_F(VaultCommandsTest, ListAndToggleGoThroughTheDatabase) {
  auto a = save("/nowhere/a.png")["id"].get<std::string>();
  save("/nowhere/b.png");
  auto id_arg = json::dump_compact(Json{{"id", a}});
  EXPECT_EQ(caller_.call_json("toggle_vault_favorite", id_arg), true);
  auto favourites = caller_.call_json("list_vault_items", R"({"search":null,"favoritesOnly":true})");
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0]["id"], a);
  EXPECT_EQ(caller_.call_json("list_vault_items", R"({"search":"","favoritesOnly":false})").size(), 2u);
  EXPECT_EQ(caller_.call_json("toggle_vault_favorite", id_arg), false);

  auto unknown = caller_.call("toggle_vault_favorite", R"({"id":"nobody"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, R"("Database error: Query returned no rows")");
}

TEST_F(VaultCommandsTest, AListingWithALimitAnswersOnePageAndTheTotal) {
  for (const char* file : {"/nowhere/a.png", "/nowhere/b.png", "/nowhere/c.png"}) save(file);
  auto whole = caller_.call_json("list_vault_items", R"({"favoritesOnly":false})");
  ASSERT_EQ(whole.size(), 3u);

  auto page = caller_.call_json("list_vault_items", R"({"favoritesOnly":false,"offset":1,"limit":1})");
  EXPECT_EQ(page, (Json{{"total", 3}, {"items", Json::array({whole[1]})}}));
  EXPECT_EQ(caller_.call_json("list_vault_items", R"({"search":"p","favoritesOnly":false,"limit":0})"),
            (Json{{"total", 3}, {"items", Json::array()}}));

  struct Case {
    const char* args;
    const char* error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {R"({"favoritesOnly":false,"offset":1})", R"("A listing from an offset needs a limit")"},
           {R"({"favoritesOnly":false,"limit":-1})",
            R"("invalid args `limit` for command `list_vault_items`: invalid value: integer `-1`, expected u32")"},
           {R"({"favoritesOnly":false,"limit":2,"offset":"1"})",
            R"("invalid args `offset` for command `list_vault_items`: invalid type: string \"1\", expected u32")"},
       }) {
    auto reply = caller_.call("list_vault_items", c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, c.error) << c.args;
  }
}

// The Editor lists videos only: a media type narrows the whole listing and its
// pages (with their total); any other type is refused with its name.
TEST_F(VaultCommandsTest, AMediaTypeNarrowsTheListingAndItsPages) {
  save("/nowhere/a.png");
  for (const char* id : {"v1", "v2"}) {
    db::VaultItem video;
    video.id = id;
    video.prompt = "clip";
    video.file_path = std::string("/nowhere/") + id + ".mp4";
    video.media_type = "video";
    video.created_at = std::string("2020-01-0") + id[1] + "T00:00:00+00:00";
    ASSERT_TRUE(state_->db->insert_vault_item(video));
  }
  auto ids = [](const Json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(ids(caller_.call_json("list_vault_items", R"({"favoritesOnly":false,"mediaType":"video"})")),
            (std::vector<std::string>{"v2", "v1"}));
  auto page =
      caller_.call_json("list_vault_items", R"({"favoritesOnly":false,"mediaType":"video","offset":1,"limit":5})");
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(ids(page["items"]), std::vector<std::string>{"v1"});
  auto images = caller_.call_json("list_vault_items", R"({"favoritesOnly":false,"mediaType":"image","limit":5})");
  EXPECT_EQ(images["total"], 1);
  EXPECT_EQ(images["items"][0]["filePath"], "/nowhere/a.png");
  // Absent and null both mean every type.
  EXPECT_EQ(caller_.call_json("list_vault_items", R"({"favoritesOnly":false,"mediaType":null})").size(), 3u);

  for (const char* args :
       {R"({"favoritesOnly":false,"mediaType":"gif","limit":5})", R"({"favoritesOnly":false,"mediaType":"Video"})",
        R"({"favoritesOnly":false,"mediaType":""})"}) {
    auto reply = caller_.call("list_vault_items", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(reply.json.starts_with(R"("Unknown media type)")) << reply.json;
  }
}

// Only the media and thumbnail folders hold an item's files: the database, the
// brand kit, watermarks and pre-import copies elsewhere in the data directory
// are never taken with an item that names them.
TEST_F(VaultCommandsTest, DeleteRemovesOnlyFilesOfTheMediaAndThumbnailFolders) {
  auto data = storage::app_data_dir().value();
  ASSERT_TRUE(storage::vault_media_dir());
  auto outside = home_.root() / "elsewhere";
  // A sibling whose name merely starts with the data directory's name.
  auto sibling = touch(home_.root() / "Pixorra2" / "x.png");
  fs::create_directories(outside);
  fs::create_symlink(outside, data / "media" / "link");

  struct Case {
    const char* name;
    fs::path file;
    std::optional<fs::path> thumbnail;
    bool file_removed;
    bool thumbnail_removed;
  };
  std::vector<Case> cases{
      {"inside", touch(data / "media" / "a.png"), touch(data / "thumbnails" / "a_thumb.jpg"), true, true},
      {"no thumbnail", touch(data / "media" / "b.png"), std::nullopt, true, false},
      {"outside", touch(outside / "c.png"), touch(data / "thumbnails" / "c_thumb.jpg"), false, true},
      {"dot-dot out", data / "media" / ".." / ".." / "elsewhere" / "d.png", std::nullopt, false, false},
      {"through a link out", data / "media" / "link" / "e.png", std::nullopt, false, false},
      {"prefix sibling", sibling, std::nullopt, false, false},
      {"media already gone", data / "media" / "gone.png", touch(data / "thumbnails" / "g_thumb.jpg"), false, true},
      {"a directory", data / "media", std::nullopt, false, false},
      {"the database", data / "vault.db", data / "vault.db", false, false},
      {"the brand kit", touch(data / "brand_kit.json"), touch(data / "brand" / "watermark_1.png"), false, false},
      {"a pre-import copy", touch(data / "pre_import_backup_20250102_030405" / "vault.db"), std::nullopt, false, false},
      {"media reached from outside", touch(data / "brand" / ".." / "media" / "h.png"), std::nullopt, true, false},
  };
  touch(outside / "d.png");
  touch(outside / "e.png");

  for (const auto& c : cases) {
    db::VaultItem item;
    item.id = c.name;
    item.prompt = "p";
    item.file_path = c.file.string();
    if (c.thumbnail) item.thumbnail_path = c.thumbnail->string();
    item.created_at = "2025-01-01T00:00:00+00:00";
    ASSERT_TRUE(state_->db->insert_vault_item(item));
    bool file_existed = fs::exists(c.file);

    auto reply = caller_.call("delete_vault_item", json::dump_compact(Json{{"id", c.name}}));
    EXPECT_TRUE(reply.ok) << c.name << reply.json;
    EXPECT_EQ(reply.json, "null");
    if (file_existed) EXPECT_EQ(!fs::exists(c.file), c.file_removed) << c.name;
    if (c.thumbnail) EXPECT_EQ(!fs::exists(*c.thumbnail), c.thumbnail_removed) << c.name;
  }
  EXPECT_TRUE(caller_.call_json("list_vault_items", R"({"favoritesOnly":false})").empty());
  EXPECT_TRUE(fs::is_directory(data / "media"));
  EXPECT_TRUE(fs::is_symlink(data / "media" / "link"));
}

TEST_F(VaultCommandsTest, DeleteOfAnUnknownIdAnswersNullAndTouchesNothing) {
  auto file = touch(home_.data_dir() / "media" / "nobody.png");
  auto reply = caller_.call("delete_vault_item", R"({"id":"nobody"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(VaultCommandsTest, UsageStatsAndDataPath) {
  EXPECT_EQ(caller_.call("get_usage_stats").json,
            R"({"imageGenerations":0,"imageEdits":0,"videoGenerations":0,"captions":0,"posts":0,)"
            R"("estimatedCostUsd":0.0})");
  fs::remove_all(home_.data_dir());
  EXPECT_EQ(caller_.call_json("get_app_data_path"), home_.data_dir().string());
  EXPECT_TRUE(fs::is_directory(home_.data_dir()));
}

// The program's state carries the folder start-up made and locked: the path is
// answered from it, with no look at the disk (it runs on the window's main loop).
TEST_F(VaultCommandsTest, DataPathComesFromTheStateWithoutTouchingTheDisk) {
  state_->data_dir = home_.root() / "kept" / "Pixorra";
  EXPECT_EQ(caller_.call_json("get_app_data_path"), state_->data_dir.string());
  EXPECT_FALSE(fs::exists(home_.root() / "kept"));
}

}  // namespace
}  // namespace pixorra::commands
