#include "commands/generation_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>

#include "db/database.h"
#include "grok/grok_client.h"
#include "storage/data_dir.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "support/bounded_wait.h"
#include "support/fake_xai_service.h"
#include "support/raw_http_server.h"
#include "support/test_images.h"

namespace pixorra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeXaiService;

// Runs SQL on the vault file through a connection of its own (to make the
// database refuse writes the way a full or broken disk would).
void run_sql(const fs::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(raw);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

class GenerationCommandsTest : public ::testing::Test {
 protected:
  FakeXaiService xai;
  AppState state;

  void SetUp() override {
    // A data directory of each test's own, also when the cases share a process.
    static int run = 0;
    fs::path data =
        fs::path(::testing::TempDir()) / ("generation-" + std::to_string(::getpid()) + "-" + std::to_string(++run));
    fs::remove_all(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto db = db::Database::open(storage::app_data_dir().value() / "vault.db");
    ASSERT_TRUE(db) << db.error().display();
    state.db = std::move(*db);
    state.grok_client = std::make_shared<grok::GrokClient>(xai.origin());
    ASSERT_TRUE(storage::secrets::save_secret(storage::secrets::kXaiApiKey, "sk-test"));
  }

  grok::GenerateOptions options(std::uint8_t count) {
    return {"a fox", count, "1:1", "fast", std::nullopt, std::nullopt, std::nullopt};
  }
  std::vector<db::VaultItem> vault() { return state.db->list_vault_items(std::nullopt, false).value(); }
  db::UsageStats usage() { return state.db->get_usage_stats().value(); }
};

TEST_F(GenerationCommandsTest, WithoutKeyNothingIsSent) {
  ASSERT_TRUE(storage::secrets::current_store()->remove(storage::secrets::kXaiApiKey));
  std::vector<AppError> errors = {
      improve_prompt(state, "p").error(),
      generate_caption(state, "p", std::nullopt, false).error(),
      generate_images(state, options(1), std::nullopt, std::nullopt).error(),
  };
  for (const auto& error : errors) EXPECT_EQ(error.display(), "Not configured: xAI API key not set");
  EXPECT_TRUE(xai.http().requests().empty());
  EXPECT_EQ(usage(), db::UsageStats{});
}

TEST_F(GenerationCommandsTest, ImprovePromptRecordsNothingAndCaptionRecordsOnlySuccess) {
  xai.answer_chat({" better fox "});
  EXPECT_EQ(improve_prompt(state, "fox").value(), " better fox ");
  EXPECT_EQ(usage().captions, 0u);
  EXPECT_EQ(xai.requests_to("POST", FakeXaiService::kChat).at(0).header("Authorization"), "Bearer sk-test");

  EXPECT_EQ(generate_caption(state, "fox", "calm", true).value(), " better fox ");
  EXPECT_EQ(usage().captions, 1u);

  for (Answer refused : {Answer::text("nope", 500), Answer::json({{"choices", json::Json::array()}})}) {
    xai.answer_chat(refused);
    EXPECT_FALSE(generate_caption(state, "fox", std::nullopt, false));
  }
  EXPECT_EQ(usage().captions, 1u);
}

TEST_F(GenerationCommandsTest, CaptionIsDroppedWhenItsUseCannotBeRecorded) {
  run_sql(state.db->path(),
          "CREATE TRIGGER refuse_usage BEFORE INSERT ON usage_log BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto caption = generate_caption(state, "fox", std::nullopt, false);
  ASSERT_FALSE(caption);
  EXPECT_EQ(caption.error().kind(), ErrorKind::Database);
}

TEST_F(GenerationCommandsTest, GeneratedImagesLandInTheVaultWithUsage) {
  struct Case {
    std::uint8_t count;
    std::uint32_t n_sent, recorded;
  };
  // The use is recorded as asked, though the service is asked for 1 to 8.
  std::vector<Case> cases = {{0, 1, 0}, {12, 8, 12}, {3, 3, 3}};
  std::uint32_t total = 0;
  for (const auto& c : cases) {
    xai.http().clear_requests();
    auto results = generate_images(state, options(c.count), std::nullopt, std::nullopt);
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(xai.requests_to("POST", FakeXaiService::kImageGenerations).at(0).json()["n"], c.n_sent);
    total += c.recorded;
    EXPECT_EQ(usage().image_generations, total);
  }
  auto items = vault();
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    EXPECT_EQ(item.prompt, "a fox");
    EXPECT_EQ(item.aspect_ratio, "1:1");
    EXPECT_EQ(item.media_type, "image");
    EXPECT_TRUE(item.file_path.ends_with(item.id + ".png"));
    EXPECT_TRUE(fs::exists(item.file_path));
    ASSERT_TRUE(item.thumbnail_path);
    EXPECT_TRUE(fs::exists(*item.thumbnail_path));
    EXPECT_FALSE(item.tags);
    EXPECT_FALSE(item.format_id);
    EXPECT_FALSE(item.format_overlay);
    EXPECT_FALSE(item.is_favorite);
  }
}

TEST_F(GenerationCommandsTest, JpegAnsweredAsPngStillGetsAThumbnail) {
  xai.answer_image_generations(
      Answer::json(FakeXaiService::images_answer({FakeXaiService::image_entry(FakeXaiService::sample_jpeg())})));
  auto results = generate_images(state, options(1), std::nullopt, std::nullopt);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_TRUE(results->at(0).file_path.ends_with(".png"));
  ASSERT_TRUE(results->at(0).thumbnail_path);
  EXPECT_TRUE(fs::exists(*results->at(0).thumbnail_path));
}

// What the service answers reaches only the common raster decoders, and only
// below the pixel limit: the images are kept (they are paid for) without a
// thumbnail.
TEST_F(GenerationCommandsTest, ServiceImagesOutsideTheRasterFormatsOrTooLargeGetNoThumbnail) {
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64"/></svg>)";
  std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
      "endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 64 64]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  std::string bomb = testing::png_declaring_size(20000, 20000);
  xai.answer_image_generations(Answer::json(FakeXaiService::images_answer(
      {FakeXaiService::image_entry(svg), FakeXaiService::image_entry(pdf), FakeXaiService::image_entry(bomb),
       FakeXaiService::image_entry(FakeXaiService::sample_png())})));
  auto results = generate_images(state, options(4), std::nullopt, std::nullopt);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(fs::exists(results->at(i).file_path)) << i;
    EXPECT_FALSE(results->at(i).thumbnail_path) << i;
  }
  EXPECT_TRUE(results->at(3).thumbnail_path);
  EXPECT_EQ(vault().size(), 4u);
}

TEST_F(GenerationCommandsTest, EditRecordsOneImageEdit) {
  fs::path reference = storage::app_data_dir().value() / "ref.png";
  std::ofstream(reference, std::ios::binary) << FakeXaiService::sample_png();
  auto o = options(4);
  o.reference_image_path = reference.string();
  o.edit_prompt = "make it night";
  auto results = generate_images(state, o, std::nullopt, std::nullopt);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(usage().image_edits, 1u);
  EXPECT_EQ(usage().image_generations, 0u);
  ASSERT_EQ(vault().size(), 1u);
  EXPECT_EQ(vault()[0].prompt, "make it night");
  auto body = xai.requests_to("POST", FakeXaiService::kImageEdits).at(0).json();
  EXPECT_TRUE(body["image"]["url"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
}

TEST_F(GenerationCommandsTest, BrandFormatIsAppliedAndRecorded) {
  brand::compose::FormatOverlay overlay;
  overlay.headline = "Breaking";
  auto results = generate_images(state, options(1), "brand-bar", overlay);
  ASSERT_TRUE(results) << results.error().display();
  const auto& media = results->at(0);
  EXPECT_EQ(media.file_path, (storage::vault_media_dir().value() / (media.id + "_branded.png")).string());
  EXPECT_TRUE(fs::exists(storage::vault_media_dir().value() / (media.id + ".png"))) << "the original stays";

  auto items = vault();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file_path, media.file_path);
  EXPECT_EQ(items[0].tags, "format:brand-bar");
  EXPECT_EQ(items[0].format_id, "brand-bar");
  EXPECT_EQ(items[0].format_overlay,
            R"({"topText":null,"bottomText":null,"headline":"Breaking","quote":null,"attribution":null,"label":null})");
}

TEST_F(GenerationCommandsTest, FormatNoneBrandsNothingButKeepsTheOverlay) {
  brand::compose::FormatOverlay overlay;
  overlay.top_text = "top";
  auto results = generate_images(state, options(1), "none", overlay);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_TRUE(results->at(0).file_path.ends_with(results->at(0).id + ".png"));
  auto items = vault();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].tags);
  EXPECT_FALSE(items[0].format_id);
  EXPECT_EQ(items[0].format_overlay,
            R"({"topText":"top","bottomText":null,"headline":null,"quote":null,"attribution":null,"label":null})");
}

TEST_F(GenerationCommandsTest, UnknownFormatFailsAfterStoringWithoutUsageOrItems) {
  auto results = generate_images(state, options(1), "None", std::nullopt);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().display(), "Unknown format: None");
  EXPECT_EQ(usage(), db::UsageStats{});
  EXPECT_TRUE(vault().empty());
  EXPECT_FALSE(fs::is_empty(storage::vault_media_dir().value()));
}

TEST_F(GenerationCommandsTest, UnreadableBrandKitFailsBeforeAnyRequest) {
  std::ofstream(storage::app_data_dir().value() / "brand_kit.json") << "{not json";
  auto results = generate_images(state, options(1), std::nullopt, std::nullopt);
  ASSERT_FALSE(results);
  EXPECT_TRUE(xai.http().requests().empty());
}

TEST_F(GenerationCommandsTest, FailedVaultInsertIsSkippedAfterTheUseIsRecorded) {
  run_sql(state.db->path(),
          "CREATE TRIGGER refuse_items BEFORE INSERT ON vault_items BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto results = generate_images(state, options(2), std::nullopt, std::nullopt);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->size(), 1u);
  EXPECT_EQ(usage().image_generations, 2u);
  EXPECT_TRUE(vault().empty());
}

TEST_F(GenerationCommandsTest, FailedUsageRecordKeepsItemsOut) {
  run_sql(state.db->path(),
          "CREATE TRIGGER refuse_usage BEFORE INSERT ON usage_log BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto results = generate_images(state, options(1), std::nullopt, std::nullopt);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().kind(), ErrorKind::Database);
  EXPECT_TRUE(vault().empty());
}

TEST_F(GenerationCommandsTest, ADroppedImageAnswerIsNeverPaidForTwice) {
  using testing::RawAct;
  // The chat leaves a kept-alive connection; the service reads the image
  // request on it and the connection dies before the answer. Sent again, the
  // request would make, bill and store a second generation.
  testing::RawHttpServer service(
      {RawAct::answer(200, json::dump_compact(FakeXaiService::chat_answer({"better fox"}))), RawAct::drop(),
       RawAct::answer(200, json::dump_compact(FakeXaiService::images_answer(
                               {FakeXaiService::image_entry(FakeXaiService::sample_png())})))});
  state.grok_client = std::make_shared<grok::GrokClient>(service.origin());
  ASSERT_TRUE(improve_prompt(state, "fox"));

  auto results = generate_images(state, options(1), std::nullopt, std::nullopt);
  ASSERT_FALSE(results) << "stored " << results->size() << " images";
  EXPECT_EQ(results.error().kind(), ErrorKind::Http);
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/v1/images/generations");
  EXPECT_EQ(usage(), db::UsageStats{});
  EXPECT_TRUE(vault().empty());
  EXPECT_TRUE(fs::is_empty(storage::vault_media_dir().value()));
}

TEST_F(GenerationCommandsTest, AStalledServiceFailsTheCallsAndCountsNothing) {
  testing::RawHttpServer service({testing::RawAct::stall()});
  grok::XaiLimits limits;
  limits.chat = limits.images = {std::chrono::seconds(5), std::chrono::milliseconds(300)};
  state.grok_client = std::make_shared<grok::GrokClient>(service.origin(), limits);
  auto release = [&] { service.stop(); };
  auto caption = testing::ends_within(
      std::chrono::seconds(60), [&] { return generate_caption(state, "fox", std::nullopt, false); }, release);
  ASSERT_FALSE(caption);
  EXPECT_EQ(caption.error().kind(), ErrorKind::Http);
  auto images = testing::ends_within(
      std::chrono::seconds(60), [&] { return generate_images(state, options(1), std::nullopt, std::nullopt); },
      release);
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().kind(), ErrorKind::Http);
  EXPECT_EQ(usage(), db::UsageStats{});
  EXPECT_TRUE(vault().empty());
}

TEST_F(GenerationCommandsTest, AnImageAddressThatFailsLeavesNoFileItemOrUse) {
  constexpr std::uint64_t kCap = 50'000;
  testing::FakeHttpService elsewhere;  // another local service, not the configured one
  elsewhere.on("GET", "/secret.png", Answer::bytes("ok", "image/png"));
  Answer endless = Answer::bytes("", "image/png");
  endless.endless = true;
  xai.http().on("GET", "/files/endless.png", endless);
  Answer half = Answer::bytes(std::string(1000, 'p'), "image/png");
  half.break_body = true;
  xai.http().on("GET", "/files/half.png", half);
  grok::XaiLimits limits;
  limits.max_image_bytes = kCap;
  limits.image_download = {std::chrono::seconds(5), std::chrono::seconds(2)};
  state.grok_client = std::make_shared<grok::GrokClient>(xai.origin(), limits);
  struct Case {
    std::string name, url;
  };
  std::vector<Case> cases = {
      {"larger than the cap", xai.serve_file("big.png", std::string(kCap + 1, 'b'), "image/png")},
      {"endless", xai.http().url("/files/endless.png")},
      {"stops half-way", xai.http().url("/files/half.png")},
      {"on another local port", elsewhere.url("/secret.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xai.answer_image_generations(
        Answer::json(FakeXaiService::images_answer({FakeXaiService::image_entry(std::nullopt, c.url)})));
    auto results = testing::ends_within(
        std::chrono::seconds(60), [&] { return generate_images(state, options(1), std::nullopt, std::nullopt); },
        [] {});
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().kind(), ErrorKind::Http);
    EXPECT_TRUE(fs::is_empty(storage::vault_media_dir().value())) << "not even a partial file";
    EXPECT_TRUE(vault().empty());
    EXPECT_EQ(usage(), db::UsageStats{});
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // Within the cap the image arrives whole.
  std::string png = FakeXaiService::sample_png();
  xai.answer_image_generations(Answer::json(FakeXaiService::images_answer(
      {FakeXaiService::image_entry(std::nullopt, xai.serve_file("ok.png", png, "image/png"))})));
  auto results = generate_images(state, options(1), std::nullopt, std::nullopt);
  ASSERT_TRUE(results) << results.error().display();
  std::ifstream stored(results->at(0).file_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), png);
  EXPECT_EQ(vault().size(), 1u);
}

TEST_F(GenerationCommandsTest, DispatchedCallsReadTheirArguments) {
  Dispatcher dispatcher(std::make_shared<const AppState>(state), [](std::string_view, const json::Json&) {});
  register_generation_commands(dispatcher);
  auto call = [&](std::string name, std::string args) {
    std::promise<Reply> reply;
    auto answer = reply.get_future();
    EXPECT_TRUE(dispatcher.dispatch_command(
        {name, Payload::from_json(json::Json::parse(args)), [&](Reply r) { reply.set_value(std::move(r)); }}));
    return testing::get_within(answer, "the answer to " + name);
  };
  auto caption = call("generate_caption", R"({"prompt":"p","voice":null,"threadMode":false})");
  EXPECT_TRUE(caption.ok) << caption.json;
  EXPECT_EQ(caption.json, R"("An improved prompt")");

  auto images =
      call("generate_images", R"({"options":{"prompt":"p","count":1,"aspectRatio":"1:1","qualityMode":"fast","x":1}})");
  ASSERT_TRUE(images.ok) << images.json;
  auto answer = json::Json::parse(images.json);
  ASSERT_EQ(answer.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "filePath", "thumbnailPath", "prompt", "url", "mediaType", "duration"}));
  EXPECT_TRUE(answer[0]["url"].is_null());

  auto too_many =
      call("generate_images", R"({"options":{"prompt":"p","count":256,"aspectRatio":"1:1","qualityMode":"fast"}})");
  EXPECT_FALSE(too_many.ok);
  EXPECT_EQ(xai.requests_to("POST", FakeXaiService::kImageGenerations).size(), 1u);
}

}  // namespace
}  // namespace pixorra::commands
