#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grok/grok_client.h"
#include "support/fake_xai_service.h"
#include "support/raw_http_server.h"

namespace pixorra::grok {
namespace {

using testing::Answer;
using testing::FakeXaiService;

const std::string kImprove =
    "You improve image generation prompts for meme and viral social content. Return only the improved prompt, no "
    "explanation.";
const std::string kCaption =
    "You are a viral X (Twitter) caption writer. Generate engaging captions with emojis, relevant hashtags, and "
    "optional CTAs. Keep under 280 characters unless asked for a thread.";
const std::string kThread =
    "You are a viral X (Twitter) thread writer. Generate a compelling thread (3-6 tweets) with hooks, emojis, "
    "hashtags, and CTAs. Number each tweet. Keep each under 280 chars.";

class GrokChatTest : public ::testing::Test {
 protected:
  FakeXaiService xai;
  GrokClient client{xai.origin()};

  testing::RecordedRequest only_chat_request() {
    auto seen = xai.requests_to("POST", FakeXaiService::kChat);
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? testing::RecordedRequest{} : seen[0];
  }
};

TEST_F(GrokChatTest, ImprovePromptSendsTheExactBodyAndAnswersTheFirstChoiceAsIs) {
  xai.answer_chat({"  A neon cat\n", "second"});
  auto improved = client.improve_prompt("sk-test", " a cat \"quoted\" é\n");
  ASSERT_TRUE(improved) << improved.error().display();
  EXPECT_EQ(*improved, "  A neon cat\n");

  auto request = only_chat_request();
  EXPECT_EQ(request.body, R"({"model":"grok-3-fast","messages":[{"role":"system","content":")" + kImprove +
                              R"("},{"role":"user","content":" a cat \"quoted\" é\n"}],"temperature":0.7})");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(GrokChatTest, CaptionInstructionAndUserText) {
  ASSERT_EQ(kCaption.size(), 174u);
  ASSERT_EQ(kThread.size(), 170u);
  struct Case {
    std::optional<std::string> voice;
    bool thread;
    std::string instruction, user_text;
  };
  std::vector<Case> cases = {
      {std::nullopt, false, kCaption, "Create a caption for this content:\nsunset"},
      {"dry wit", true, kThread, "Create a caption for this content:\nsunset\n\nMatch this voice/style:\ndry wit"},
      {"", false, kCaption, "Create a caption for this content:\nsunset\n\nMatch this voice/style:\n"},
  };
  for (const auto& c : cases) {
    xai.http().clear_requests();
    xai.answer_chat({"#caption"});
    auto caption = client.generate_caption("sk-test", "sunset", c.voice, c.thread);
    ASSERT_TRUE(caption) << caption.error().display();
    EXPECT_EQ(*caption, "#caption");
    auto body = only_chat_request().json();
    EXPECT_EQ(body["messages"][0]["content"], c.instruction);
    EXPECT_EQ(body["messages"][1]["content"], c.user_text);
    EXPECT_EQ(json::dump_compact(body["temperature"]), "0.8");
  }
}

TEST_F(GrokChatTest, Failures) {
  Answer broken = Answer::text("lost", 503);
  broken.break_body = true;
  struct Case {
    Answer answer;
    std::string improve_error, caption_error;  // display texts; "HTTP" alone: any Http error
  };
  std::vector<Case> cases = {
      {Answer::text(R"({"error":"bad key"})", 401), R"(API error: Prompt improvement failed: {"error":"bad key"})",
       R"(API error: Caption generation failed: {"error":"bad key"})"},
      {broken, "API error: Prompt improvement failed: ", "API error: Caption generation failed: "},
      {Answer::json({{"choices", json::Json::array()}}), "API error: No improved prompt returned",
       "API error: No caption returned"},
      {Answer::text(R"({"choices":[{"message":{"content":null}}]})"), "HTTP", "HTTP"},
      {Answer::text(R"({"choices":[{"message":{}}]})"), "HTTP", "HTTP"},
      {Answer::text(R"({"choices":[],"choices":[]})"), "HTTP", "HTTP"},
      {Answer::text("<html>gateway</html>", 200, "text/html"), "HTTP", "HTTP"},
  };
  for (const auto& c : cases) {
    xai.answer_chat(c.answer);
    auto improved = client.improve_prompt("k", "p");
    auto caption = client.generate_caption("k", "p", std::nullopt, false);
    ASSERT_FALSE(improved) << c.answer.body;
    ASSERT_FALSE(caption) << c.answer.body;
    for (auto [error, expected] : {std::pair{improved.error(), c.improve_error}, {caption.error(), c.caption_error}}) {
      if (expected == "HTTP") {
        EXPECT_EQ(error.kind(), ErrorKind::Http) << c.answer.body << " gave " << error.display();
      } else {
        EXPECT_EQ(error.display(), expected);
      }
    }
  }
}

// A chat answer is a few kilobytes: one past 4 MiB ends the call, so an
// endless one cannot swell the program.
TEST(GrokChatTransportTest, AnswersEndTheCallPastFourMebibytes) {
  constexpr std::size_t kCap = std::size_t{4} << 20;
  const std::string kTooLarge = "the answer is larger than the limit of 4 MiB";
  const std::string answer = json::dump_compact(FakeXaiService::chat_answer({"a fox"}));
  struct Call {
    std::string name;
    std::function<Result<std::string>(const GrokClient&)> run;
  };
  const std::vector<Call> calls = {
      {"improve_prompt", [](const GrokClient& c) { return c.improve_prompt("k", "a fox"); }},
      {"generate_caption", [](const GrokClient& c) { return c.generate_caption("k", "a fox", std::nullopt, true); }},
  };
  struct Case {
    std::string name;
    testing::RawAct act;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"exactly the cap", testing::RawAct::answer(200, testing::padded_to(answer, kCap)), true},
      {"one byte past it", testing::RawAct::answer(200, testing::padded_to(answer, kCap + 1)), false},
      {"endless", testing::RawAct::endless(), false},
  };
  for (const auto& call : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(call.name + ", " + c.name);
      testing::RawHttpServer server({c.act});
      auto got = call.run(GrokClient(server.origin()));
      if (c.answers) {
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, "a fox");
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), ErrorKind::Http);
        EXPECT_THAT(got.error().display(), ::testing::HasSubstr(kTooLarge));
      }
    }
  }
}

TEST(GrokChatTransportTest, UnreachableServiceIsHttpError) {
  std::string origin;
  {
    FakeXaiService gone;
    origin = gone.origin();
  }
  GrokClient client(origin);
  auto improved = client.improve_prompt("k", "p");
  ASSERT_FALSE(improved);
  EXPECT_EQ(improved.error().kind(), ErrorKind::Http);
}

}  // namespace
}  // namespace pixorra::grok
