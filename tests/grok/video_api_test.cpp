/*
 * Drives the video calls against local fake servers: starting a render or an extension, then
 * polling the returned id until the video is done, fails or runs out of polls. The fixture
 * supplies a fake service, a client and a list that collects the progress texts, and its poll
 * helper joins them. Checks look at both ends, the result or error handed to the caller and the
 * requests the server received. Failures fall into two kinds: Api for what the service reports or
 * a video that never comes, and Http for answers that cannot be decoded or redirects that are not
 * followed.
 */
#include "grok/video_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_xai_service.h"
#include "support/raw_http_server.h"

namespace pixorra::grok::video {
namespace {

using json::Json;
using testing::Answer;
using testing::FakeXaiService;

TEST(VideoApiError, BodyTextOrItsErrorOrDetailMember) {
  struct Case {
    std::string body;
    std::string text;
  };
  // A refusal that echoes the image it was sent quotes only the start of it.
  const std::string image = "data:image/png;base64," + std::string(70000, 'A');
  // The first 32 characters after the comma are kept, and the count covers the Base64 text alone,
  // without the "data:image/png;base64," prefix.
  const std::string quoted = "data:image/png;base64," + std::string(32, 'A') + "\u2026 (70000 characters)";
  // A string in `error` is used first, then a string in `detail`. An `error` that is an object or
  // a number is passed over, so `detail` wins if present; otherwise the whole body is quoted as it
  // came.
  const Case cases[] = {
      {R"({"error":"Invalid image: )" + image + R"("})", "P: Invalid image: " + quoted},
      {"Bad image " + image, "P: Bad image " + quoted},
      {R"({"error":"Invalid duration"})", "P: Invalid duration"},
      {R"({"detail":"Not found"})", "P: Not found"},
      {R"({"error":{"message":"x"},"detail":"d"})", "P: d"},
      {R"({"error":{"message":"x"}})", R"(P: {"error":{"message":"x"}})"},
      {R"({"error":5})", R"(P: {"error":5})"},
      {R"(["error"])", R"(P: ["error"])"},
      {"Bad Gateway", "P: Bad Gateway"},
      {"", "P: "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_api_error("P", c.body), c.text) << c.body;
}

// GoogleTest builds a new fixture for each test, so recorded requests and progress texts start
// empty.
class VideoApiTest : public ::testing::Test {
 protected:
  // The zero interval lets a test run through many polls without waiting.
  VideoService service() const { return {fake.origin() + "/v1", std::chrono::milliseconds(0), 240}; }
  Result<VideoResult> poll(std::string_view id, std::uint32_t max_polls = 240) {
    auto s = service();
    s.max_polls = max_polls;
    // The callback receives a view, so the text is copied into `progress` to be compared after the
    // call.
    return poll_video(client, s, "xai-key", id, [this](std::string_view t) { progress.emplace_back(t); });
  }

  FakeXaiService fake;
  http::Client client;
  std::vector<std::string> progress;
};

TEST_F(VideoApiTest, RenderStartSendsTheBodyInKeyOrderWithTheKeyOnlyInTheHeader) {
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("req-1")));
  // The quotes and the newline in the prompt must arrive escaped in the JSON body.
  VideoGenerateRequest request{"grok-imagine-video", "a \"fox\"\n", 6, "16:9", "720p", std::nullopt};
  EXPECT_EQ(start_render(client, service(), "xai-key", request).value(), "req-1");
  // The second request differs from the first by its image alone, so comparing the two bodies
  // shows that an absent image leaves the member out instead of sending null.
  request.image = VideoImageRef{"data:image/png;base64,AAAA"};
  ASSERT_TRUE(start_render(client, service(), "xai-key", request));

  auto sent = fake.requests_to("POST", FakeXaiService::kVideoGenerations);
  ASSERT_EQ(sent.size(), 2u);
  // Bodies are compared as text, not as parsed JSON, so a change in the order of members fails
  // here.
  EXPECT_EQ(
      sent[0].body,
      R"({"model":"grok-imagine-video","prompt":"a \"fox\"\n","duration":6,"aspect_ratio":"16:9","resolution":"720p"})");
  EXPECT_EQ(
      sent[1].body,
      R"({"model":"grok-imagine-video","prompt":"a \"fox\"\n","duration":6,"aspect_ratio":"16:9","resolution":"720p","image":{"url":"data:image/png;base64,AAAA"}})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer xai-key");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(VideoApiTest, ExtensionStartBodyAndRefusals) {
  // The source video is sent as an object with a `url` member, in the same form as a render's
  // image.
  VideoExtendRequest request{"grok-imagine-video", "more", 10, {"data:video/mp4;base64,AA=="}};
  fake.answer_video_extensions(Answer::json(FakeXaiService::video_started("ext-1")));
  EXPECT_EQ(start_extension(client, service(), "k", request).value(), "ext-1");
  EXPECT_EQ(
      fake.requests_to("POST", FakeXaiService::kVideoExtensions)[0].body,
      R"({"model":"grok-imagine-video","prompt":"more","duration":10,"video":{"url":"data:video/mp4;base64,AA=="}})");

  // This refusal must be recognised by is_expiry as well as displayed, so the service's wording
  // has to survive the added prefix.
  fake.answer_video_extensions(Answer::json(Json{{"error", "Request expired"}}, 400));
  auto refused = start_extension(client, service(), "k", request);
  EXPECT_EQ(refused.error().display(), "API error: Video extension start failed: Request expired");
  EXPECT_TRUE(is_expiry(refused.error()));

  fake.answer_video_generations(Answer::text("Bad Gateway", 502));
  EXPECT_EQ(start_render(client, service(), "k", {}).error().display(),
            "API error: Video generation start failed: Bad Gateway");
  // The answer is well-formed JSON, but an `id` member does not serve as the request id, so the
  // start fails as undecodable and not as a refusal by the service.
  fake.answer_video_generations(Answer::json(Json{{"id", "x"}}));
  EXPECT_EQ(start_render(client, service(), "k", {}).error().kind(), ErrorKind::Http);
}

TEST_F(VideoApiTest, PollReportsProgressUntilDone) {
  // The answers are served in order, one to a poll. The status is matched with its case: "DONE"
  // counts as still rendering, and polling goes on to the fifth answer.
  fake.answer_video_status(
      "r1", {Answer::json(Json{{"status", "pending"}}), Answer::json(Json{{"status", "processing"}, {"progress", 45}}),
             Answer::json(Json{{"status", "queued"}, {"progress", 10}}), Answer::json(Json{{"status", "DONE"}}),
             Answer::json(Json{{"status", "done"}, {"video", {{"url", "http://x/v.mp4"}}}})});
  auto result = poll("r1");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->url, "http://x/v.mp4");
  // The final answer names no duration, and its absence is passed on to the caller instead of
  // being an error.
  EXPECT_FALSE(result->duration);
  // One text comes before any answer, then one for each of the four unfinished answers; the
  // finished one adds none. A status other than "pending" or "processing" is shown in parentheses.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Rendering video\u2026 (this may take several minutes)",
                          "Still rendering\u2026 (0 min elapsed)", "Rendering\u2026 45% (0 min elapsed)",
                          "Rendering (queued)\u2026 10% (0 min)", "Still rendering (DONE)\u2026 (0 min elapsed)"}));
  auto polls = fake.requests_to("GET", "/v1/videos/r1");
  ASSERT_EQ(polls.size(), 5u);
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer xai-key");
}

// Twelve polls count as a minute and the remainder is dropped: poll 11 gives 0, poll 13 gives 1
// and poll 24 gives 2. No clock is read, so the texts do not depend on how fast a test runs.
TEST(VideoApiProgress, MinutesCountFromThePollNumber) {
  EXPECT_EQ(pending_progress_text("pending", 45, 13), "Rendering\u2026 45% (1 min elapsed)");
  EXPECT_EQ(pending_progress_text("in_progress", std::nullopt, 11), "Still rendering\u2026 (0 min elapsed)");
  EXPECT_EQ(pending_progress_text("queued", 10, 24), "Rendering (queued)\u2026 10% (2 min)");
  EXPECT_EQ(pending_progress_text("queued", std::nullopt, 24), "Still rendering (queued)\u2026 (2 min elapsed)");
}

TEST_F(VideoApiTest, PollEndings) {
  struct Case {
    Answer answer;
    std::string text;
    ErrorKind kind;
  };
  // A finished video that is null or absent is reported as a missing URL. For a failure, the text
  // joins code and message with a colon and keeps the colon when either is absent, so an empty
  // error object gives ": ". Without an error object a general sentence is used. Image data inside
  // a message is shortened as in format_api_error.
  const std::vector<Case> cases = {
      {Answer::json(Json{{"status", "done"}, {"video", nullptr}}), "API error: Video ready but no URL returned",
       ErrorKind::Api},
      {Answer::json(Json{{"status", "done"}}), "API error: Video ready but no URL returned", ErrorKind::Api},
      {Answer::json(Json{{"status", "failed"}, {"error", {{"code", "content_policy"}, {"message", "Rejected"}}}}),
       "API error: content_policy: Rejected", ErrorKind::Api},
      {Answer::json(Json{{"status", "failed"}, {"error", {{"message", "Rejected"}}}}), "API error: : Rejected",
       ErrorKind::Api},
      {Answer::json(Json{{"status", "failed"}, {"error", Json::object()}}), "API error: : ", ErrorKind::Api},
      {Answer::json(Json{{"status", "failed"},
                         {"error", {{"message", "Bad image data:image/png;base64," + std::string(5000, 'A')}}}}),
       "API error: : Bad image data:image/png;base64," + std::string(32, 'A') + "\u2026 (5000 characters)",
       ErrorKind::Api},
      {Answer::json(Json{{"status", "failed"}}), "API error: Video generation failed", ErrorKind::Api},
      {Answer::json(Json{{"status", "expired"}}),
       "API error: Video generation expired on xAI (server timed out after ~5 min). Click Generate again \u2014 the "
       "app will auto-retry once.",
       ErrorKind::Api},
      {Answer::text("upstream down", 500), "API error: Video poll failed: upstream down", ErrorKind::Api},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case polls its own id, so the request count below belongs to that case alone.
    std::string id = "end" + std::to_string(n++);
    fake.answer_video_status(id, {c.answer});
    auto result = poll(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(result.error().kind(), c.kind);
    // The helper allows 240 polls, so a single request proves that the answer itself ended the
    // polling.
    EXPECT_EQ(fake.requests_to("GET", "/v1/videos/" + id).size(), 1u) << "no poll after the end";
  }
}

TEST_F(VideoApiTest, UndecodableAnswersAreHttpFailures) {
  // A video object without `url` is undecodable, unlike a null video, which is reported as a
  // missing URL. Progress must be a non-negative integer: 45.0 is refused just like 45.5, although
  // its value is whole. A missing status is refused too.
  const std::vector<Json> bodies = {
      Json{{"status", "done"}, {"video", Json::object()}},
      Json{{"status", "pending"}, {"progress", 45.5}},
      Json{{"status", "pending"}, {"progress", 45.0}},
      Json{{"status", "pending"}, {"progress", -1}},
      Json{{"progress", 1}},
  };
  int n = 0;
  for (const auto& body : bodies) {
    std::string id = "bad" + std::to_string(n++);
    fake.answer_video_status(id, {Answer::json(body)});
    auto result = poll(id);
    ASSERT_FALSE(result) << body.dump();
    EXPECT_EQ(result.error().kind(), ErrorKind::Http) << body.dump();
  }
}

TEST_F(VideoApiTest, GivesUpAfterThePollLimitWithoutOneMoreRequest) {
  // The single answer given here is served again for each later poll, so the video stays pending
  // for as long as the caller asks.
  fake.answer_video_status("slow", {Answer::json(Json{{"status", "pending"}})});
  auto result = poll("slow", 7);
  EXPECT_EQ(result.error().display(), "API error: Video generation timed out \u2014 try a shorter duration");
  // Exactly seven requests for a limit of seven: the time-out is reported right after the last
  // pending answer.
  EXPECT_EQ(fake.requests_to("GET", "/v1/videos/slow").size(), 7u);
}

TEST_F(VideoApiTest, RequestIdIsOnePathSegment) {
  // The wildcard accepts whatever path is sent, so a wrongly built one shows up in the comparison
  // below instead of as an unanswered request.
  fake.http().on("GET", "/v1/videos/*", Answer::json(Json{{"status", "done"}, {"video", {{"url", "u"}}}}));
  ASSERT_TRUE(poll("a/../b?c"));
  auto sent = fake.http().requests();
  ASSERT_EQ(sent.size(), 1u);
  // The slashes and the question mark are escaped while the dots stay. Sent raw, the id would add
  // path segments, step up with ".." and turn "c" into a query.
  EXPECT_EQ(sent[0].target, "/v1/videos/a%2F..%2Fb%3Fc");
}

// A poll carries the key and its answer decides what is downloaded and paid
// for: it follows a redirect within the service's origin, never out of it.
TEST_F(VideoApiTest, APollIsRedirectedOnlyWithinTheServiceOrigin) {
  testing::FakeHttpService elsewhere;
  // The other server has a valid finished answer ready, so following the redirect there would
  // succeed and be noticed.
  elsewhere.on("GET", "/v1/videos/r9", Answer::json(Json{{"status", "done"}, {"video", {{"url", "https://a/b"}}}}));
  Answer moved = Answer::text("", 302);
  moved.headers = {{"Location", "/v1/videos/r9-moved"}};
  fake.answer_video_status("r9", {moved});
  fake.answer_video_status("r9-moved", {Answer::json(Json{{"status", "done"}, {"video", {{"url", "u"}}}})});
  auto within = poll("r9");
  ASSERT_TRUE(within) << within.error().display();
  EXPECT_EQ(within->url, "u");
  // The redirected request must carry the key again, as the service would need it on the new path
  // too.
  EXPECT_EQ(fake.requests_to("GET", "/v1/videos/r9-moved").at(0).header("Authorization"), "Bearer xai-key");

  // The path is the one used before; what changes is the origin, given here as an absolute
  // address.
  moved.headers = {{"Location", elsewhere.url("/v1/videos/r9")}};
  fake.answer_video_status("r10", {moved});
  auto away = poll("r10");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind(), ErrorKind::Http);
  // The error names the refused target, so a user can see where the service tried to send the
  // poll.
  EXPECT_NE(away.error().display().find(elsewhere.url("/v1/videos/r9")), std::string::npos) << away.error().display();
  // No request arrived at all, which also means the key never left the service's origin.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Starts and polls answer a few hundred bytes of JSON: one past 1 MiB ends
// the call, so an endless one cannot swell the program.
TEST(VideoApiLimits, AnswersEndTheCallPastOneMebibyte) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  const std::string kTooLarge = "the answer is larger than the limit of 1 MiB";
  struct Case {
    std::string name;
    testing::RawAct act;
    std::string outcome;  // the value or error text; for a refusal, the part that names the cap
  };
  // A pending poll answer ends the one poll allowed with the time-out.
  const std::string started = json::dump_compact(FakeXaiService::video_started("r1"));
  const std::string pending = R"({"status":"pending"})";
  // Both calls are tried at the cap, one byte over it and without end. A body of exactly 1,048,576
  // bytes must still be read and parsed, so a limit that is off by one fails either the first or
  // the second case. The endless answer finishes only if the client stops reading by itself.
  const std::vector<std::pair<std::string, std::vector<Case>>> calls = {
      {"start",
       {{"exactly the cap", testing::RawAct::answer(200, testing::padded_to(started, kCap)), "r1"},
        {"one byte past it", testing::RawAct::answer(200, testing::padded_to(started, kCap + 1)), kTooLarge},
        {"endless", testing::RawAct::endless(), kTooLarge}}},
      {"poll",
       {{"exactly the cap", testing::RawAct::answer(200, testing::padded_to(pending, kCap)),
         "API error: Video generation timed out \u2014 try a shorter duration"},
        {"one byte past it", testing::RawAct::answer(200, testing::padded_to(pending, kCap + 1)), kTooLarge},
        {"endless", testing::RawAct::endless(), kTooLarge}}},
  };
  for (const auto& [call, cases] : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(call + ", " + c.name);
      testing::RawHttpServer server({c.act});
      http::Client client;
      // One poll is allowed, so a pending answer that was read successfully leads straight to the
      // time-out text.
      const VideoService service{server.origin() + "/v1", std::chrono::milliseconds(0), 1, server.origin()};
      // Brings both result types to one text. The `if constexpr` is needed because the lambda is
      // also instantiated for VideoResult, where returning the value as a string would not
      // compile.
      auto outcome = [](const auto& result) -> std::string {
        if (!result) return result.error().display();
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) return *result;
        return "a video";
      };
      std::string got = call == "poll" ? outcome(poll_video(client, service, "k", "r1", [](std::string_view) {}))
                                       : outcome(start_render(client, service, "k", VideoGenerateRequest{}));
      // For a refusal just the sentence about the cap is looked for, which leaves the text around
      // it free; other outcomes must match in full.
      if (c.outcome == kTooLarge)
        EXPECT_THAT(got, ::testing::HasSubstr(kTooLarge));
      else
        EXPECT_EQ(got, c.outcome);
    }
  }
}

}  // namespace
}  // namespace pixorra::grok::video
