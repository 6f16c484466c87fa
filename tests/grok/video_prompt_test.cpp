/*
 * Checks how a scene and a length in seconds become a plan of clips with the prompts for them, and
 * how user input is brought within limits before use. Plans are compared field by field with a
 * table of cases, then the wording of opening and extension prompts is checked on its own. The
 * last tests cover cutting long prompts and replacing unsupported aspect ratios.
 */
#include "grok/video_prompt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"

namespace pixorra::grok {
namespace {

using video_prompt::VideoPlanStrategy;

// The planning table shared with the page's tests: both sides must plan alike.
TEST(VideoPlan, AgreesWithTheSharedCaseTable) {
  // The path starts from the source directory set at build time, so the test does not depend on
  // where it is run.
  std::ifstream in(PIXORRA_SOURCE_DIR "/tests/fixtures/video_plan_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::Json::parse(text.str());
  // Without this check an emptied table would let the loop pass with nothing compared.
  ASSERT_GT(doc["cases"].size(), 10u);
  for (const auto& c : doc["cases"]) {
    auto plan = video_prompt::build_video_prompt(c["prompt"].get<std::string>(), c["duration"].get<std::uint32_t>());
    SCOPED_TRACE(c["duration"].dump());
    EXPECT_EQ(video_prompt::strategy_name(plan.strategy), c["strategy"].get<std::string>());
    EXPECT_EQ(plan.target_seconds, c["targetSeconds"].get<std::uint32_t>());
    EXPECT_EQ(plan.segment_count, c["segmentCount"].get<std::uint32_t>());
    EXPECT_EQ(plan.api_clip_seconds, c["apiClipSeconds"].get<std::uint32_t>());
    EXPECT_EQ(plan.user_prompt, c["userPrompt"].get<std::string>());
    EXPECT_EQ(plan.api_prompt, c["apiPrompt"].get<std::string>());
  }
}

TEST(VideoPlan, LengthInWordsOfTheOpeningSegment) {
  struct Case {
    std::uint32_t seconds;
    const char* words;
  };
  // The wording depends on the length: seconds below a minute, a singular for exactly 60, a plural
  // for 120, and the short form "1m 30s" when seconds are left over.
  for (auto [seconds, words] :
       {Case{90, "a 1m 30s cinematic video (9 parts)"}, Case{60, "a 1 minute cinematic video (6 parts)"},
        Case{120, "a 2 minutes cinematic video (12 parts)"}, Case{45, "a 45 seconds cinematic video (4 parts)"}}) {
    auto plan = video_prompt::build_video_prompt("x", seconds);
    EXPECT_NE(plan.api_prompt.find(words), std::string::npos) << seconds;
  }
  // The instructions keep the plural "seconds" even for a target of 1.
  EXPECT_EQ(video_prompt::extended_clip_instructions(1, 2, 2).find("(target 1 seconds total)") != std::string::npos,
            true);
}

TEST(VideoPlan, ExtensionPromptNamesThePartAndEndsWithTheScene) {
  // The spaces around the scene are trimmed, so the prompt ends in "dog" with nothing after it.
  auto prompt = video_prompt::build_extension_prompt(" dog ", 45, 3, 4);
  EXPECT_TRUE(prompt.starts_with("Continue the video seamlessly \u2014 part 3 of 4 (target 45 seconds total)."));
  EXPECT_TRUE(prompt.ends_with("uninterrupted take. Scene: dog"));
}

TEST(VideoPrompt, ClampCountsCharactersNotBytes) {
  std::string ascii(4001, 'a');
  EXPECT_EQ(video::clamp_prompt(ascii).size(), 4000u);
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\xE2\x82\xAC";  // 4000 euro signs, 3 bytes each
  // These 4000 characters take 12,000 bytes and must pass untouched. A limit of 4000 bytes would
  // keep 1333 signs and one stray byte of the next.
  EXPECT_EQ(video::clamp_prompt(wide), wide);
  EXPECT_EQ(video::clamp_prompt(wide + "\xF0\x9F\x98\x80"), wide);  // never cuts inside a character
  EXPECT_EQ(video::clamp_prompt(""), "");
}

TEST(VideoPrompt, AspectRatiosOutsideTheSevenBecomePortrait) {
  for (const char* kept : {"16:9", "9:16", "1:1", "4:3", "3:4", "3:2", "2:3"}) {
    EXPECT_EQ(video::normalize_aspect_ratio(kept), kept);
  }
  // The match is exact: a supported ratio with a space or newline around it is replaced, not
  // trimmed.
  for (const char* other : {" 16:9", "21:9", "auto", "", "16:9 ", "1:1\n"}) {
    EXPECT_EQ(video::normalize_aspect_ratio(other), "9:16") << other;
  }
}

}  // namespace
}  // namespace pixorra::grok
