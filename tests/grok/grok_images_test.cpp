#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "grok/grok_client.h"
#include "support/fake_xai_service.h"
#include "support/raw_http_server.h"
#include "util/encoding.h"

namespace pixorra::grok {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeXaiService;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stores into a folder of the test's own and records what was asked.
class GrokImagesTest : public ::testing::Test {
 protected:
  FakeXaiService xai;
  GrokClient client{xai.origin()};
  fs::path dir = fs::path(::testing::TempDir()) / ("grok-images-" + std::to_string(::getpid()));
  std::vector<std::string> thumbnails_made;
  bool thumbnails_fail = false;

  MakeThumbnail thumbnail = [this](const fs::path& stored, std::string_view id) -> Result<fs::path> {
    thumbnails_made.emplace_back(id);
    if (thumbnails_fail) return fail(AppError::image("cannot decode"));
    return stored.parent_path() / (std::string(id) + "_thumb.jpg");
  };

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::size_t files_written() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

  GenerateOptions options(std::uint8_t count = 2) {
    return GenerateOptions{"a \"cat\"", count, "9:16", "fast", std::nullopt, std::nullopt, std::nullopt};
  }
};

TEST_F(GrokImagesTest, GenerationBodyIsExact) {
  auto with_resolution = options();
  with_resolution.resolution = "2k";
  ASSERT_TRUE(client.generate_images("sk-test", options(), dir, thumbnail));
  ASSERT_TRUE(client.generate_images("sk-test", with_resolution, dir, thumbnail));
  auto seen = xai.requests_to("POST", FakeXaiService::kImageGenerations);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body,
            R"({"model":"grok-imagine-image-fast","prompt":"a \"cat\"","n":2,"response_format":"b64_json",)"
            R"("aspect_ratio":"9:16"})");
  EXPECT_EQ(seen[1].body,
            R"({"model":"grok-imagine-image-fast","prompt":"a \"cat\"","n":2,"response_format":"b64_json",)"
            R"("aspect_ratio":"9:16","resolution":"2k"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(GrokImagesTest, CountIsClampedAndOnlyFastPicksTheFastModel) {
  struct Case {
    std::uint8_t count;
    std::string quality_mode;
    std::uint32_t n;
    std::string model;
  };
  std::vector<Case> cases = {
      {0, "fast", 1, "grok-imagine-image-fast"},       {1, "Fast", 1, "grok-imagine-image-quality"},
      {8, "quality", 8, "grok-imagine-image-quality"}, {9, "", 8, "grok-imagine-image-quality"},
      {12, "fast", 8, "grok-imagine-image-fast"},      {255, "FAST", 8, "grok-imagine-image-quality"},
  };
  for (const auto& c : cases) {
    xai.http().clear_requests();
    auto o = options(c.count);
    o.quality_mode = c.quality_mode;
    ASSERT_TRUE(client.generate_images("k", o, dir, thumbnail));
    auto body = xai.requests_to("POST", FakeXaiService::kImageGenerations).at(0).json();
    EXPECT_EQ(body["n"], c.n) << int(c.count);
    EXPECT_EQ(body["model"], c.model) << c.quality_mode;
  }
}

TEST_F(GrokImagesTest, EditSendsTheReferenceAsDataUrl) {
  fs::create_directories(dir);
  struct Case {
    std::string file_name;
    std::optional<std::string> edit_prompt;
    std::string quality_mode;
    std::string mime, prompt_sent, model;
  };
  std::vector<Case> cases = {
      {"ref.png", "make it blue", "fast", "image/png", "make it blue", "grok-imagine-image-fast"},
      {"ref.JPG", std::nullopt, "quality", "image/jpeg", "a \"cat\"", "grok-imagine-image-quality"},
      {"ref.unknownext", "", "fast", "application/octet-stream", "", "grok-imagine-image-fast"},
  };
  for (const auto& c : cases) {
    xai.http().clear_requests();
    fs::path reference = dir / c.file_name;
    std::ofstream(reference, std::ios::binary) << "REF\xff";
    auto o = options(5);
    o.reference_image_path = reference.string();
    o.edit_prompt = c.edit_prompt;
    o.quality_mode = c.quality_mode;
    o.resolution = "2k";  // an edit has no resolution
    auto results = client.generate_images("sk-test", o, dir, thumbnail);
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(results->at(0).prompt, c.prompt_sent);
    auto seen = xai.requests_to("POST", FakeXaiService::kImageEdits);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(xai.requests_to("POST", FakeXaiService::kImageGenerations).size(), 0u);
    EXPECT_EQ(seen[0].body, R"({"model":")" + c.model + R"(","prompt":)" +
                                json::dump_compact(json::Json(c.prompt_sent)) + R"(,"image":{"url":"data:)" + c.mime +
                                ";base64," + util::base64_encode("REF\xff") +
                                R"(","type":"image_url"},"response_format":"b64_json","aspect_ratio":"9:16"})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  }
}

// A refusal that echoes the reference it was sent (a data URL of 80,000 characters here)
// quotes only its start: the error's text is read in a toast.
TEST_F(GrokImagesTest, ARefusalEchoingTheReferenceQuotesItsStartOnly) {
  fs::create_directories(dir);
  const fs::path reference = dir / "ref.png";
  std::ofstream(reference, std::ios::binary) << std::string(60000, '\x07');
  const std::string sent = "data:image/png;base64," + util::base64_encode(std::string(60000, '\x07'));
  xai.answer_image_edits(Answer::text(R"({"error":"Invalid image_url: )" + sent + R"("})", 400));
  auto o = options();
  o.reference_image_path = reference.string();
  auto edit = client.generate_images("k", o, dir, thumbnail);
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().display(), R"(API error: Image edit failed: {"error":"Invalid image_url: )" +
                                        sent.substr(0, 22 + 32) + "\u2026 (80000 characters)\"}");
}

TEST_F(GrokImagesTest, UnreadableReferenceFailsBeforeSending) {
  auto o = options();
  o.reference_image_path = (dir / "missing.png").string();
  auto results = client.generate_images("k", o, dir, thumbnail);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(xai.http().requests().empty());
}

TEST_F(GrokImagesTest, EntriesAreStoredAsPngWithThumbnails) {
  std::string png = FakeXaiService::sample_png();
  std::string jpeg = FakeXaiService::sample_jpeg();
  std::string served = xai.serve_file("a.jpg", jpeg, "image/jpeg");
  xai.answer_image_generations(Answer::json(FakeXaiService::images_answer({
      FakeXaiService::image_entry(png, "https://cdn.example.test/never-fetched.png"),
      FakeXaiService::image_entry(std::nullopt),  // neither bytes nor address: skipped
      FakeXaiService::image_entry(std::nullopt, served),
  })));
  auto results = client.generate_images("sk-test", options(), dir, thumbnail);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 2u);

  const auto& first = (*results)[0];
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.file_path, (dir / (first.id + ".png")).string());
  EXPECT_EQ(read_all(first.file_path), png);
  EXPECT_EQ(first.thumbnail_path, (dir / (first.id + "_thumb.jpg")).string());
  EXPECT_EQ(first.prompt, "a \"cat\"");
  EXPECT_EQ(first.url, "https://cdn.example.test/never-fetched.png");
  EXPECT_EQ(first.media_type, "image");
  EXPECT_FALSE(first.duration);

  const auto& second = (*results)[1];
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(read_all(second.file_path), jpeg);
  EXPECT_EQ(second.url, served);
  EXPECT_EQ(thumbnails_made, (std::vector<std::string>{first.id, second.id}));

  auto downloads = xai.requests_to("GET", "/files/*");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_FALSE(downloads[0].header("Authorization")) << "the key never goes to an image address";
  EXPECT_EQ(files_written(), 2u);
}

// Large images arrive as several MiB of Base64 each: far past a chat answer's cap.
TEST_F(GrokImagesTest, ALargeAnswerIsTakenWhole) {
  const std::string big(6 << 20, '\x7f');
  xai.answer_image_generations(Answer::json(
      FakeXaiService::images_answer({FakeXaiService::image_entry(big), FakeXaiService::image_entry(big)})));
  auto results = client.generate_images("k", options(), dir, thumbnail);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ(read_all(results->at(1).file_path), big);
}

TEST_F(GrokImagesTest, FailedThumbnailLeavesItOut) {
  thumbnails_fail = true;
  auto results = client.generate_images("k", options(), dir, thumbnail);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_FALSE(results->at(0).thumbnail_path);
}

TEST_F(GrokImagesTest, Failures) {
  std::string png = FakeXaiService::sample_png();
  auto entry_with_b64 = [](std::string text) {
    json::Json entry = json::Json::object();
    entry["b64_json"] = text;
    return entry;
  };
  struct Case {
    std::string name;
    Answer answer;
    std::string error;  // display text, or "HTTP" for any Http error
    std::size_t files;  // written before the failure
  };
  testing::FakeHttpService elsewhere;  // another local service, not the configured one
  elsewhere.on("GET", "/secret.png", Answer::bytes("ok", "image/png"));
  std::vector<Case> cases = {
      {"refused", Answer::text("quota exceeded", 429), "API error: Image generation failed: quota exceeded", 0},
      {"no data", Answer::json({{"created", 1}}), "HTTP", 0},
      {"empty data", Answer::json(FakeXaiService::images_answer({})), "API error: No images returned from API", 0},
      {"nothing usable", Answer::json(FakeXaiService::images_answer({FakeXaiService::image_entry(std::nullopt)})),
       "API error: No images returned from API", 0},
      {"second entry bad base64",
       Answer::json(FakeXaiService::images_answer({FakeXaiService::image_entry(png), entry_with_b64("abc")})),
       "Base64 decode failed: Invalid padding", 1},
      {"address answers 404",
       Answer::json(
           FakeXaiService::images_answer({FakeXaiService::image_entry(std::nullopt, xai.http().url("/gone"))})),
       "HTTP", 0},
      {"file address",
       Answer::json(FakeXaiService::images_answer({FakeXaiService::image_entry(std::nullopt, "file:///etc/hostname")})),
       "HTTP", 0},
      {"address on another local port",
       Answer::json(
           FakeXaiService::images_answer({FakeXaiService::image_entry(std::nullopt, elsewhere.url("/secret.png"))})),
       "HTTP", 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    xai.answer_image_generations(c.answer);
    auto results = client.generate_images("k", options(), dir, thumbnail);
    ASSERT_FALSE(results) << c.name;
    if (c.error == "HTTP") {
      EXPECT_EQ(results.error().kind(), ErrorKind::Http) << c.name << ": " << results.error().display();
    } else {
      EXPECT_EQ(results.error().display(), c.error) << c.name;
    }
    EXPECT_EQ(files_written(), c.files) << c.name;
  }

  EXPECT_TRUE(elsewhere.requests().empty());

  xai.answer_image_edits(Answer::text("", 500));
  std::ofstream(dir / "ref.png") << "x";
  auto o = options();
  o.reference_image_path = (dir / "ref.png").string();
  auto edit = client.generate_images("k", o, dir, thumbnail);
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().display(), "API error: Image edit failed: ");
}

// Nothing is asked of the service (and paid for) when its images could not be kept.
TEST_F(GrokImagesTest, AMediaFolderThatCannotBeWrittenFailsBeforeAsking) {
  const fs::path not_a_folder = dir / "media";
  std::ofstream(not_a_folder) << "a file";
  auto results = client.generate_images("k", options(), not_a_folder, thumbnail);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().kind(), ErrorKind::Io) << results.error().display();
  EXPECT_TRUE(xai.http().requests().empty());
  EXPECT_TRUE(thumbnails_made.empty());
}

// The process's resident size (VmRSS) or its peak (VmHWM), in bytes.
std::uint64_t resident(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line[field.size()] == ':') return std::stoull(line.substr(field.size() + 1)) << 10;
  }
  ADD_FAILURE() << field << " is not in /proc/self/status";
  return 0;
}

// The peak starts again from the present size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// How far the peak rose above `before`. The kernel counts resident pages per
// thread and adds them up now and then, so the figures are off by a little.
std::uint64_t growth_since(std::uint64_t before) {
  return std::max(resident("VmHWM"), before) - before;
}

constexpr std::uint64_t kMiB = 1 << 20;
// Far below any answer of these tests: what reading them may add to the process.
constexpr std::uint64_t kAllowedGrowth = 16 * kMiB;

// An images answer never waits in memory: its images are decoded into a file
// as they arrive and stored from there (eight images of 6 MiB, 64 MiB of JSON).
TEST_F(GrokImagesTest, LargeImagesAreStoredWithoutHoldingTheAnswer) {
  constexpr std::uint64_t kQuads = std::uint64_t{1} << 21;  // "AAAA" 2^21 times: 6 MiB of zero bytes
  std::vector<std::pair<std::string, std::uint64_t>> runs = {{R"({"data":[)", 1}};
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back(std::string(i ? "," : "") + R"({"revised_prompt":"x","b64_json":")", 1);
    runs.emplace_back("AAAA", kQuads);
    runs.emplace_back(R"("})", 1);
  }
  runs.emplace_back("]}", 1);
  testing::RawHttpServer server({testing::RawAct::runs_of(runs)});
  GrokClient client(server.origin());

  reset_peak();
  const std::uint64_t before = resident("VmRSS");
  auto results = client.generate_images("k", options(8), dir, thumbnail);
  const std::uint64_t grown = growth_since(before);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 8u);
  for (const auto& image : *results) {
    EXPECT_EQ(fs::file_size(image.file_path), 3 * kQuads);
    EXPECT_EQ(read_all(image.file_path).find_first_not_of('\0'), std::string::npos);
  }
  EXPECT_LT(grown, kAllowedGrowth) << "the process grew by " << grown / kMiB << " MiB";
}

// An image that never ends stops at the image cap (24 MiB decoded, 32 MiB of
// Base64), long before the answer's cap, having held none of it.
TEST_F(GrokImagesTest, AnEndlessImageEndsAtItsCapWithoutBeingHeld) {
  const XaiLimits limits;
  ASSERT_EQ(limits.max_answer_image_bytes, 24 * kMiB);
  testing::RawHttpServer endless({testing::RawAct::endless(R"({"data":[{"b64_json":")")});
  GrokClient client(endless.origin());

  reset_peak();
  const std::uint64_t before = resident("VmRSS");
  auto results = client.generate_images("k", options(), dir, thumbnail);
  const std::uint64_t grown = growth_since(before);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().display(), "HTTP error: an image in the answer is larger than the limit of 24 MiB");
  // What the server wrote: the client's 32 MiB and what socket buffers took.
  EXPECT_GT(endless.endless_bytes_sent(), 32 * kMiB);
  EXPECT_LT(endless.endless_bytes_sent(), 48 * kMiB);
  EXPECT_LT(grown, kAllowedGrowth) << "the process grew by " << grown / kMiB << " MiB";
  EXPECT_EQ(files_written(), 0u);
  EXPECT_TRUE(thumbnails_made.empty());
}

}  // namespace
}  // namespace pixorra::grok
