#include "json/json_stream.h"

#include <gtest/gtest.h>

#include <optional>

namespace pixorra::json {
namespace {

// Writes what the stream meets as a short text: objects and arrays with their
// members, names and strings in quotes, N for a number, B for true or false,
// Z for null.
class Recorder final : public JsonEvents {
 public:
  std::string text;
  bool begin_object() override { return mark("{"); }
  bool begin_array() override { return mark("["); }
  bool end_container() override { return mark(")"); }
  bool begin_string(bool key) override { return mark(key ? "k\"" : "\""); }
  bool string_piece(std::string_view piece) override {
    text += piece;
    return true;
  }
  bool end_string() override { return mark("\""); }
  bool scalar(ScalarKind kind) override {
    return mark(kind == ScalarKind::Number ? "N" : kind == ScalarKind::Boolean ? "B" : "Z");
  }

 private:
  bool mark(std::string_view what) {
    text += what;
    return true;
  }
};

// The same text for a value the library's parser read.
void record(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += "{";
    for (const auto& [name, member] : value.items()) {
      out += "k\"" + name + "\"";
      record(member, out);
    }
    out += ")";
  } else if (value.is_array()) {
    out += "[";
    for (const auto& element : value) record(element, out);
    out += ")";
  } else if (value.is_string()) {
    out += "\"" + value.get<std::string>() + "\"";
  } else {
    out += value.is_number() ? "N" : value.is_boolean() ? "B" : "Z";
  }
}

// What the stream makes of `text` fed in the given pieces: the events, or none when it refused it.
std::optional<std::string> stream(std::string_view text, const std::vector<std::size_t>& cuts) {
  Recorder recorder;
  JsonStream reader(recorder);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (!reader.feed(text.substr(from, cut - from))) return std::nullopt;
    from = cut;
  }
  if (!reader.feed(text.substr(from)) || !reader.finish()) return std::nullopt;
  return recorder.text;
}

std::vector<std::string> documents() {
  using namespace std::string_literals;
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
    std::optional<std::string> expected;
    if (parsed) {
      expected.emplace();
      record(*parsed, *expected);
    }
    EXPECT_EQ(stream(text, {}), expected) << "whole";
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < text.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(stream(text, every_byte), expected) << "a byte at a time";
    for (std::size_t cut = 1; cut < text.size(); ++cut) EXPECT_EQ(stream(text, {cut}), expected) << "cut at " << cut;
  }
}

TEST(JsonStreamTest, RefusalsSayWhereAndNothingIsReadAfterThem) {
  Recorder recorder;
  JsonStream reader(recorder);
  EXPECT_TRUE(reader.feed(R"({"a":[1,)"));
  EXPECT_FALSE(reader.feed(R"(]})"));
  EXPECT_EQ(reader.error(), "a value cannot start here at byte 8");
  EXPECT_FALSE(reader.feed("{}"));
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(recorder.text, "{k\"a\"[N") << "nothing after the fault";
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
    bool string_piece(std::string_view) override { return ++pieces < 2; }
    bool end_string() override { return true; }
    bool scalar(ScalarKind) override { return true; }
  } stopper;
  JsonStream reader(stopper);
  EXPECT_TRUE(reader.feed(R"(["one)"));
  EXPECT_FALSE(reader.feed(R"( two", "three"])"));
  EXPECT_EQ(stopper.pieces, 2);
  EXPECT_EQ(reader.error(), "");
  EXPECT_FALSE(reader.finish());
}

}  // namespace
}  // namespace pixorra::json
