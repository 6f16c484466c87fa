#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_x_service.h"
#include "util/encoding.h"
#include "x_api/x_api_client.h"

namespace pixorra::x_api {
namespace {

using testing::Answer;
using testing::FakeXService;
namespace fs = std::filesystem;

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

class MediaUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    x.accept_tokens("token", "refresh");
    settings.api_origin = x.origin();
    settings.second = std::chrono::milliseconds(1);
    client = std::make_unique<XApiClient>(settings);
    dir = fs::path(std::getenv("HOME")) / "media";
    fs::create_directories(dir);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  Result<std::string> upload(const std::string& name, std::size_t size) {
    return client->upload_media("token", write(name, pattern_bytes(size)));
  }

  FakeXService x;
  XSettings settings;
  std::unique_ptr<XApiClient> client;
  fs::path dir;
};

TEST_F(MediaUpload, FiveMebibytesGoInOneRequestOneByteMoreInChunks) {
  const std::vector<std::string> chunked = {"INIT",   "APPEND", "APPEND", "APPEND",
                                            "APPEND", "APPEND", "APPEND", "FINALIZE"};
  for (std::size_t size : {std::size_t{5242880}, std::size_t{5242881}}) {
    SCOPED_TRACE(size);
    FakeXService fresh;
    fresh.accept_tokens("token", "refresh");
    settings.api_origin = fresh.origin();
    XApiClient c(settings);
    auto bytes = pattern_bytes(size);
    auto id = c.upload_media("token", write("picture.png", bytes));
    ASSERT_TRUE(id) << id.error().display();
    auto uploads = fresh.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].media_id, *id);
    EXPECT_TRUE(uploads[0].bytes == bytes) << "the bytes X received differ from the file";
    EXPECT_EQ(uploads[0].media_type, "image/png");
    EXPECT_EQ(uploads[0].media_category, "tweet_image");
    EXPECT_EQ(fresh.media_commands(), size == 5242880 ? std::vector<std::string>{"UPLOAD"} : chunked);
    for (const auto& request : fresh.http().requests()) EXPECT_EQ(request.header("Authorization"), "Bearer token");
    if (size == 5242881) {
      auto requests = fresh.http().requests();
      EXPECT_EQ(requests[0].body,
                R"({"command":"INIT","total_bytes":5242881,"media_type":"image/png","media_category":"tweet_image"})");
      EXPECT_EQ(requests[6].body, R"({"command":"APPEND","media_id":")" + *id + R"(","segment_index":5,"media":")" +
                                      util::base64_encode(bytes.substr(5242880)) + R"("})");
      EXPECT_EQ(requests[7].body, R"({"command":"FINALIZE","media_id":")" + *id + R"("})");
    }
  }
}

TEST_F(MediaUpload, TypeAndCategoryComeFromTheExtensionAndOnlyVideosAreWaitedFor) {
  struct Case {
    const char* name;
    const char* media_type;
    const char* category;
    bool waits;
  };
  const Case cases[] = {
      {"empty.png", "image/png", "tweet_image", false},
      {"anim.gif", "image/gif", "tweet_image", false},
      {"noextension", "application/octet-stream", "tweet_image", false},
      {"clip.mp4", "video/mp4", "tweet_video", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = x.uploads().size();
    auto commands_before = x.media_commands().size();
    auto id = upload(c.name, std::string_view(c.name) == "empty.png" ? 0 : 1000);
    ASSERT_TRUE(id) << id.error().display();
    auto last = x.uploads().at(before);
    EXPECT_EQ(last.media_type, c.media_type);
    EXPECT_EQ(last.media_category, c.category);
    auto commands = x.media_commands();
    std::vector<std::string> sent(commands.begin() + static_cast<long>(commands_before), commands.end());
    std::vector<std::string> expected{"UPLOAD"};
    if (c.waits) expected.push_back("STATUS");
    EXPECT_EQ(sent, expected);
  }
}

json::Json processing(const char* state, json::Json extra = json::Json::object()) {
  json::Json info = {{"state", state}};
  for (auto& [k, v] : extra.items()) info[k] = v;
  return {{"data", {{"id", "m"}, {"processing_info", info}}}};
}

TEST_F(MediaUpload, StatusWaitEndsAsXReports) {
  const auto pending = processing("pending", {{"check_after_secs", 0}});
  const auto done = processing("succeeded");
  struct Case {
    const char* name;
    std::vector<json::Json> answers;
    std::optional<std::string> error;
    std::size_t status_requests;
  };
  const std::vector<Case> cases = {
      {"empty answer", {json::Json::object()}, std::nullopt, 1},
      {"no processing info", {{{"data", json::Json::object()}}}, std::nullopt, 1},
      {"pending then in progress then done", {pending, processing("in_progress"), done}, std::nullopt, 3},
      {"failed with a message",
       {pending, processing("failed", {{"error", {{"message", "bad codec"}}}})},
       "API error: bad codec",
       2},
      {"failed without a message",
       {processing("failed", {{"error", json::Json::object()}})},
       "API error: Video processing failed on X",
       1},
      {"state in another case",
       {processing("Succeeded")},
       "API error: Unexpected media processing state: Succeeded",
       1},
      {"negative pause", {processing("pending", {{"check_after_secs", -1}})}, "HTTP error", 1},
      {"fractional pause", {processing("pending", {{"check_after_secs", 1.5}})}, "HTTP error", 1},
      {"pending for ever", {pending}, "API error: Video processing timed out on X \u2014 try a shorter clip", 60},
      // Without a cap this pause would last eleven days of test seconds.
      {"huge pause", {processing("pending", {{"check_after_secs", 1000000000}}), done}, std::nullopt, 2},
  };
  // The fake answers STATUS only for media it received.
  ASSERT_TRUE(upload("clip.png", 10));
  auto media_id = x.uploads().back().media_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    x.set_status_answers(c.answers);
    auto before = x.http().count("POST", "/2/media/upload");
    auto result = client->wait_for_media_processing("token", media_id);
    EXPECT_EQ(x.http().count("POST", "/2/media/upload") - before, c.status_requests);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().display();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().display().starts_with(*c.error)) << result.error().display();
    }
  }
}

TEST_F(MediaUpload, RefusedStepsStopTheUpload) {
  struct Case {
    const char* command;
    Answer answer;
    std::size_t size;
    std::string error;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"UPLOAD", Answer::text("quota", 403), 10, "API error: Media upload failed: quota", {"UPLOAD"}},
      {"UPLOAD", Answer::json({{"data", json::Json::object()}}), 10, "API error: No media ID returned", {"UPLOAD"}},
      {"INIT",
       Answer::json({{"errors", "x"}}, 400),
       5242881,
       R"(API error: Media INIT failed: {"errors":"x"})",
       {"INIT"}},
      {"INIT", Answer::json(json::Json::object()), 5242881, "API error: No media ID from INIT", {"INIT"}},
      {"APPEND",
       Answer::text("bad segment", 400),
       5242881,
       "API error: Media APPEND failed: bad segment",
       {"INIT", "APPEND"}},
      {"FINALIZE",
       Answer::text("too big", 413),
       5242881,
       "API error: Media FINALIZE failed: too big",
       {"INIT", "APPEND", "APPEND", "APPEND", "APPEND", "APPEND", "APPEND", "FINALIZE"}},
      {"FINALIZE",
       Answer::text("not json"),
       5242881,
       "HTTP error",
       {"INIT", "APPEND", "APPEND", "APPEND", "APPEND", "APPEND", "APPEND", "FINALIZE"}},
      {"STATUS", Answer::text("gone", 404), 10, "API error: Media STATUS failed: gone", {"UPLOAD", "STATUS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.error);
    FakeXService fresh;
    fresh.accept_tokens("token", "refresh");
    fresh.script_media(c.command, c.answer);
    settings.api_origin = fresh.origin();
    XApiClient client(settings);
    auto name = std::string(c.command) == "STATUS" ? "clip.mp4" : "picture.jpg";
    auto id = client.upload_media("token", write(name, pattern_bytes(c.size)));
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().display().starts_with(c.error)) << id.error().display();
    EXPECT_EQ(fresh.media_commands(), c.sent);
  }
}

TEST_F(MediaUpload, FinalizeAnsweredWithAnEmptyObjectSucceeds) {
  x.script_media("FINALIZE", Answer::json(json::Json::object()));
  auto id = upload("big.png", 5242881);
  ASSERT_TRUE(id) << id.error().display();
}

TEST_F(MediaUpload, UnreadableFileIsAnIoErrorAndNothingIsSent) {
  for (const char* path : {"", "/nonexistent/clip.mp4"}) {
    auto id = client->upload_media("token", path);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::Io) << path;
  }
  EXPECT_TRUE(x.http().requests().empty());
}

}  // namespace
}  // namespace pixorra::x_api
