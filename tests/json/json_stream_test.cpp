/*
 * Holds the streaming JSON reader to the results of the whole-text parser, then checks how it
 * stops. A JsonStream takes text in pieces through feed, passes what it reads to a JsonEvents
 * handler, and is closed with finish. The documents carry no expected results, because the parser
 * decides for each one whether it is valid and which events it should give. Once the reader or its
 * handler has refused, the later calls answer false as well.
 */
#include "json/json_stream.h"

#include <gtest/gtest.h>

#include <array>

#include "support/json_event_text.h"

namespace pixorra::json {
namespace {

using testing::JsonEventText;
using testing::stream_events;

std::vector<std::string> documents() {
  using namespace std::string_literals;
  // Several entries sit right at a limit: 128 nested arrays against 129, a whole byte order mark
  // against its first two bytes, and F4 90 80 80, which would be U+110000, one past the last code
  // point. The s suffix on the lone NUL keeps its length of one; as a plain literal it would
  // become an empty string.
  return {
      // Accepted.
      "{}",
      "[]",
      " \t\r\n{\"a\" : 1 } \n",
      R"({"data":[{"url":"https:\/\/x.test\/a.png","b64_json":"QUJD"}]})",
      R"("\u00e9\uD83D\uDE00\u0000")",
      "-0",
      "1.5e+10",
      "0.25E-3",
      "123",
      "[true,false,null,-12.5]",
      R"({"a":{"a":[1,{"b":"c"}]},"a":2})",
      R"("\\\"\/\b\f\n\r\t")",
      "\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\"",
      "\xEF\xBB\xBF{\"bom\":true}",
      std::string(128, '[') + std::string(128, ']'),
      R"(["",{"":""}])",
      // Refused.
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\"}",
      "{\"a\":}",
      "{,}",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "1e+",
      "+1",
      "tru",
      "nulll",
      "\"abc",
      "\"\x01\"",
      R"("\uD800")",
      R"("\uDC00")",
      R"("\uD800\u0041")",
      R"("\uD800x")",
      R"("\q")",
      R"("\u12G4")",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xFF\"",
      "{}{}",
      "{} x",
      "[1 2]",
      std::string(129, '[') + std::string(129, ']'),
      "\xEF\xBB{}",
      "'a'",
      "NaN",
      "[1,2",
      "{\"a\":1,}",
      "[\"a\":1]",
      "{\"a\" 1}",
      "\"a\"\"b\"",
      "\x00"s,
      "[\"\x7f\"]",
      "{\"\xC3\":1}",
  };
}

TEST(JsonStreamTest, ReadsWhatTheLibraryReadsInAnyPieces) {
  for (const std::string& text : documents()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    auto parsed = parse_keep_duplicates(text);
    // This run is the baseline for the piecewise runs below, for refused documents too: a text
    // refused whole must also be refused in pieces.
    auto whole = stream_events(text, {});
    if (parsed) {
      EXPECT_EQ(whole, testing::json_event_text(*parsed));
    } else {
      EXPECT_FALSE(whole) << *whole;
    }
    EXPECT_EQ(stream_events(text, testing::cuts_every(text.size(), 1)), whole) << "a byte at a time";
    // Both halves are non-empty, so a text of n bytes is cut in n - 1 places and one of a single
    // byte in none. The cuts fall inside escapes, numbers and multi-byte characters, where the
    // reader must carry its state from one feed to the next.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      EXPECT_EQ(stream_events(text, std::array{cut}), whole) << "cut at " << cut;
    }
  }
}

TEST(JsonStreamTest, RefusalsSayWhereAndNothingIsReadAfterThem) {
  JsonEventText events;
  JsonStream reader(events);
  EXPECT_TRUE(reader.feed(R"({"a":[1,)"));
  EXPECT_FALSE(reader.feed(R"(]})"));
  // Positions count from 0 across all pieces: the first piece fills bytes 0 to 7, so the bracket
  // that opens the second is byte 8.
  EXPECT_EQ(reader.error(), "a value cannot start here at byte 8");
  EXPECT_FALSE(reader.feed("{}"));
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(events.text(), "{k1:a[N") << "nothing after the fault";
}

// A handler that answers false ends the reading without a text of the stream's own.
TEST(JsonStreamTest, TheHandlerCanStopTheReading) {
  class StopAtStrings final : public JsonEvents {
   public:
    int pieces = 0;
    bool begin_object() override { return true; }
    bool begin_array() override { return true; }
    bool end_container() override { return true; }
    bool begin_string(bool) override { return true; }
    // Counts before it answers, so the first piece is accepted and the second stops the reading.
    bool string_piece(std::string_view) override { return ++pieces < 2; }
    bool end_string() override { return true; }
    bool scalar(ScalarKind) override { return true; }
  } stopper;
  JsonStream reader(stopper);
  // The string is split over two feeds and so arrives in two pieces. The handler stops at the
  // second, and the count of 2 shows that "three" was not reported.
  EXPECT_TRUE(reader.feed(R"(["one)"));
  EXPECT_FALSE(reader.feed(R"( two", "three"])"));
  EXPECT_EQ(stopper.pieces, 2);
  EXPECT_EQ(reader.error(), "");
  EXPECT_FALSE(reader.finish());
}

}  // namespace
}  // namespace pixorra::json
