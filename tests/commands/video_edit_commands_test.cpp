#include "commands/video_edit_commands.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "storage/data_dir.h"
#include "support/command_calls.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"

namespace pixorra {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(StoredDuration, RoundsHalfAwayFromZeroAndIsAtLeastOne) {
  const std::pair<double, std::uint32_t> cases[] = {{2.5, 3}, {3.49, 3}, {0.0, 1}, {0.4, 1}, {1.5, 2}, {59.999, 60}};
  for (auto [seconds, whole] : cases) EXPECT_EQ(commands::stored_duration(seconds), whole) << seconds;
}

class VideoEditCommands : public ::testing::Test {
 protected:
  // Each case starts with an empty data folder, also when the cases share a process.
  testing::TempDataHome home_;

  void SetUp() override {
    auto state = std::make_shared<commands::AppState>();
    state->db = db::Database::open(storage::app_data_dir().value() / "vault.db").value();
    db_ = state->db;
    caller_.emplace(state);
    dir_ = testing::fresh_dir("video-cmd");
    clip_ = dir_ / "clip.mp4";
    testing::make_clip(clip_, {.seconds = 2});
  }
  static Json segment(const fs::path& path, double start, double end) {
    return {{"filePath", path.string()}, {"startSeconds", start}, {"endSeconds", end}};
  }
  std::shared_ptr<db::Database> db_;
  std::optional<testing::CommandCaller> caller_;
  fs::path dir_, clip_;
};

TEST_F(VideoEditCommands, ProbeAnswersSecondsOrZero) {
  EXPECT_NEAR(caller_->value("probe_video_duration", {{"filePath", clip_.string()}}).get<double>(), 2.0, 0.1);
  EXPECT_EQ(caller_->value("probe_video_duration", {{"filePath", (dir_ / "missing.mp4").string()}}), Json(0.0));
}

TEST_F(VideoEditCommands, ExportStoresAnEditedItem) {
  Json media =
      caller_->value("export_edited_video", {{"segments", Json::array({segment(clip_, 0, 1.4)})},
                                             {"caption", {{"text", "  "}, {"position", "top"}, {"fontSize", 40}}}});
  const std::string id = media["id"];
  const fs::path file = storage::vault_media_dir().value() / (id + ".mp4");
  EXPECT_EQ(media["filePath"], file.string());
  EXPECT_EQ(media["thumbnailPath"], (storage::thumbnails_dir().value() / (id + "_thumb.jpg")).string());
  EXPECT_EQ(media["prompt"], "Edited video");
  EXPECT_EQ(media["url"], nullptr);
  EXPECT_EQ(media["mediaType"], "video");
  EXPECT_EQ(media["duration"], 1);

  auto items = db_->list_vault_items(std::nullopt, false).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, id);
  EXPECT_EQ(items[0].caption, std::nullopt);
  EXPECT_EQ(items[0].tags, "edited");
  EXPECT_EQ(items[0].media_type, "video");
  EXPECT_EQ(items[0].file_path, file.string());
  EXPECT_EQ(items[0].duration, 1u);
}

TEST_F(VideoEditCommands, ExportKeepsTheTrimmedCaptionAndAnEmptyPrompt) {
  Json media = caller_->value("export_edited_video",
                              {{"segments", Json::array({segment(clip_, 0, 0.5), segment(clip_, 1, 1.3)})},
                               {"prompt", ""},
                               {"caption", {{"text", "\u00a0 Hi there \n"}, {"position", "center"}, {"fontSize", 8}}}});
  EXPECT_EQ(media["prompt"], "");
  EXPECT_EQ(media["thumbnailPath"], nullptr) << "shorter than the thumbnail's second";
  EXPECT_EQ(media["duration"], 1);
  auto items = db_->list_vault_items(std::nullopt, false).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].caption, "Hi there");
  EXPECT_EQ(items[0].prompt, "");
}

// Control characters draw nothing: a caption of them alone is no caption, as
// a blank one is, and around a caption they are trimmed like blanks.
TEST_F(VideoEditCommands, ControlCharactersCountAsBlanksAroundACaption) {
  using namespace std::string_literals;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\0\0\x1b\0"s, std::nullopt},
      {"\0 Hi\tthere \x7f"s, "Hi\tthere"},
  };
  for (const auto& [text, stored] : cases) {
    Json media =
        caller_->value("export_edited_video", {{"segments", Json::array({segment(clip_, 0, 1)})},
                                               {"caption", {{"text", text}, {"position", "top"}, {"fontSize", 40}}}});
    auto items = db_->list_vault_items(std::nullopt, false).value();
    auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == media["id"]; });
    ASSERT_NE(item, items.end());
    EXPECT_EQ(item->caption, stored) << ::testing::PrintToString(text);
  }
}

// A caption of which nothing would be seen (emoji, which the font lacks, and a
// joiner) is an empty caption: refused in those words, nothing stored.
TEST_F(VideoEditCommands, ACaptionWithNothingVisibleIsRefusedAsEmpty) {
  EXPECT_EQ(caller_->rejection(
                "export_edited_video",
                {{"segments", Json::array({segment(clip_, 0, 1)})},
                 {"caption", {{"text", "\U0001F525\u200D\U0001F525"}, {"position", "top"}, {"fontSize", 40}}}}),
            "Caption text is empty");
  EXPECT_TRUE(fs::is_empty(storage::vault_media_dir().value()));
  EXPECT_TRUE(db_->list_vault_items(std::nullopt, false).value().empty());
}

TEST_F(VideoEditCommands, ExportFailuresStoreNothing) {
  EXPECT_EQ(caller_->rejection("export_edited_video", {{"segments", Json::array()}}),
            "Add at least one clip to export");
  EXPECT_EQ(caller_->rejection("export_edited_video", {{"segments", Json::array({segment(clip_, 1, 1.02)})}}),
            "Clip must be at least 0.05 seconds");
  EXPECT_TRUE(fs::is_empty(storage::vault_media_dir().value()));
  EXPECT_TRUE(db_->list_vault_items(std::nullopt, false).value().empty());
}

TEST_F(VideoEditCommands, TrimAndStitchAnswerThePathsTheyWereGiven) {
  fs::path other = dir_ / "other.mp4";
  testing::make_clip(other, {.seconds = 1});
  const std::string relative_out = (dir_ / "sub" / ".." / "joined.mp4").string();
  fs::create_directories(dir_ / "sub");
  EXPECT_EQ(caller_->value("stitch_videos",
                           {{"segmentPaths", {clip_.string(), other.string()}}, {"outputPath", relative_out}}),
            Json(relative_out));
  EXPECT_EQ(caller_->rejection("stitch_videos", {{"segmentPaths", {clip_.string()}}, {"outputPath", relative_out}}),
            "stitch_videos requires at least two segment files");

  EXPECT_EQ(caller_->value("trim_video", {{"filePath", relative_out}, {"targetSeconds", 1.5}}), Json(relative_out));
  EXPECT_NEAR(caller_->value("probe_video_duration", {{"filePath", relative_out}}).get<double>(), 1.5, 0.1);
  for (double seconds : {0.0, -2.0})
    EXPECT_EQ(caller_->rejection("trim_video", {{"filePath", relative_out}, {"targetSeconds", seconds}}),
              "Trim duration must be positive");
}

}  // namespace
}  // namespace pixorra
