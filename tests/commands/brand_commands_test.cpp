/*
 * These tests drive the brand commands by name and check both the JSON answers and the files left
 * on disk. Each test gets its own data home, so the kit starts from its defaults. The kit is read,
 * saved, given a watermark and finally applied to an image, and the rejected calls are compared
 * with their error texts. TempDataHome has to come before the calls, since the expected paths are
 * looked up in the same data home.
 */
#include <gtest/gtest.h>

#include "storage/data_dir.h"
#include "support/command_calls.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"

namespace pixorra {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(BrandCommands, GetStoresAndAnswersTheDefaultKit) {
  testing::TempDataHome home;  // a kit of its own, whatever ran before
  testing::CommandCaller caller;
  EXPECT_EQ(caller.value("get_brand_kit"),
            Json::parse(R"({"name":"My Brand","primaryColor":"#1e3a8a","accentColor":"#dc2626","watermarkPath":null,)"
                        R"("showWatermark":false,"topFontSize":48,"bottomFontSize":42})"));
  // Reading alone is enough to write the default kit to disk; nothing was saved before this.
  EXPECT_TRUE(fs::exists(storage::app_data_dir().value() / "brand_kit.json"));
}

TEST(BrandCommands, SavedKitComesBackFieldForField) {
  testing::TempDataHome home;  // a kit of its own, whatever ran before
  testing::CommandCaller caller;
  // The odd values are deliberate: a colour of "zzz", an empty accent and a font size of 0 must
  // come back unchanged, so saving does not validate or correct them.
  Json kit = Json::parse(R"({"name":"Acme","primaryColor":"zzz","accentColor":"","watermarkPath":"/w.png",)"
                         R"("showWatermark":true,"topFontSize":0,"bottomFontSize":120})");
  EXPECT_EQ(caller.value("save_brand_kit_cmd", {{"kit", kit}}), Json(nullptr));
  EXPECT_EQ(caller.value("get_brand_kit"), kit);
  Json no_name = kit;
  no_name.erase("name");
  EXPECT_EQ(caller.rejection("save_brand_kit_cmd", {{"kit", no_name}}),
            "invalid args `kit` for command `save_brand_kit_cmd`: missing field `name`");
  // The rejected save left the earlier kit in place.
  EXPECT_EQ(caller.value("get_brand_kit"), kit);
}

TEST(BrandCommands, WatermarkIsCopiedAndSwitchedOn) {
  testing::TempDataHome home;  // a kit of its own, whatever ran before
  testing::CommandCaller caller;
  fs::path dir = testing::fresh_dir("brand-cmd");
  // The source has no extension, which is the case where the copy's name falls back to .png, as
  // checked below.
  testing::write_file(dir / "logo", "logo bytes");
  Json before = caller.value("get_brand_kit");

  EXPECT_TRUE(caller.rejection("set_brand_watermark", {{"sourcePath", (dir / "missing.png").string()}})
                  .starts_with("IO error: "));
  // A failed copy must not switch the watermark on or store a path.
  EXPECT_EQ(caller.value("get_brand_kit"), before);

  Json path = caller.value("set_brand_watermark", {{"sourcePath", (dir / "logo").string()}});
  ASSERT_TRUE(path.is_string());
  fs::path copy = path.get<std::string>();
  EXPECT_EQ(copy.parent_path(), storage::app_data_dir().value() / "brand");
  EXPECT_TRUE(copy.filename().string().starts_with("watermark_"));
  EXPECT_EQ(copy.extension(), ".png");
  EXPECT_EQ(testing::read_file(copy), "logo bytes");

  Json after = caller.value("get_brand_kit");
  // Starting from the earlier kit and changing two fields proves that the other fields are
  // untouched.
  Json expected = before;
  expected["watermarkPath"] = path;
  expected["showWatermark"] = true;
  EXPECT_EQ(after, expected);
}

TEST(BrandCommands, ApplyFormatAnswersABrandedCopyOutsideTheVault) {
  testing::TempDataHome home;  // a kit of its own, whatever ran before
  testing::CommandCaller caller;
  fs::path dir = testing::fresh_dir("apply-cmd");
  testing::make_image(dir / "photo.png", "blue");
  const std::string before = testing::read_file(dir / "photo.png");
  Json overlay = {{"quote", "Stay curious"}, {"attribution", nullptr}};

  Json media =
      caller.value("apply_format_to_image",
                   {{"sourcePath", (dir / "photo.png").string()}, {"formatId", "quote-card"}, {"overlay", overlay}});
  // The id ties the record to its files: both the branded image and the thumbnail are named after
  // it.
  const std::string id = media["id"];
  EXPECT_EQ(media["filePath"], (storage::vault_media_dir().value() / (id + "_branded.png")).string());
  EXPECT_EQ(media["thumbnailPath"], (storage::thumbnails_dir().value() / (id + "_thumb.jpg")).string());
  EXPECT_EQ(media["prompt"], "Branded export");
  EXPECT_EQ(media["url"], nullptr);
  EXPECT_EQ(media["mediaType"], "image");
  EXPECT_EQ(media["duration"], nullptr);
  EXPECT_TRUE(fs::exists(media["filePath"].get<std::string>()));
  // The source image must stay byte for byte the same, as the result is a separate file.
  EXPECT_EQ(testing::read_file(dir / "photo.png"), before);

  Json again =
      caller.value("apply_format_to_image",
                   {{"sourcePath", (dir / "photo.png").string()}, {"formatId", "quote-card"}, {"overlay", overlay}});
  // The same input gives a new id on a second run, so one export does not overwrite another.
  EXPECT_NE(again["id"], media["id"]);
  // The photo exists here, so the format is what gets rejected; the next case reverses this with a
  // known format and a missing photo.
  EXPECT_EQ(caller.rejection(
                "apply_format_to_image",
                {{"sourcePath", (dir / "photo.png").string()}, {"formatId", "none"}, {"overlay", Json::object()}}),
            "Unknown format: none");
  EXPECT_EQ(caller.rejection(
                "apply_format_to_image",
                {{"sourcePath", (dir / "gone.png").string()}, {"formatId", "brand-bar"}, {"overlay", Json::object()}}),
            "Image not found: " + (dir / "gone.png").string());
}

}  // namespace
}  // namespace pixorra
