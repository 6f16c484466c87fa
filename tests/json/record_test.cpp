/*
 * Covers the way from JSON text to typed records and back. parse_keep_duplicates turns text into a
 * Json value, read_value makes a record of it or gives the reason it cannot, and to_json_text,
 * append_value and append_string write text again. Records are read in two shapes, an object by
 * key or an array by position, and are written as objects. The direct text writers are compared
 * with dump_compact and to_json_text, so these must agree byte for byte.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include "commands/records.h"
#include "error/debug_literal.h"
#include "json/text_writer.h"

namespace pixorra::json {
namespace {

using commands::CaptionBurnOptions;
using commands::EditSegment;
using commands::SaveToVaultRequest;

// For valid text only, since the value is taken without a check; tests of invalid text call
// parse_keep_duplicates themselves.
Json parse(std::string_view text) {
  return parse_keep_duplicates(text).value();
}

// Gives the text of a failed read. If the read succeeds, the check records a failure and an empty
// string is returned, so error() is not asked of a result that has none. ASSERT_FALSE would not
// compile here, because it returns without a value.
template <typename T>
std::string reason(std::string_view text) {
  auto result = read_value<T>(parse(text));
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string() : result.error();
}

TEST(Parse, KeepsRepeatedKeysInOrder) {
  auto value = parse(R"({"a":1,"b":2,"a":3})");
  // The repeated key stays a member of its own, which gives three and not two. Record reading
  // depends on this: a key dropped while parsing could no longer be refused as a duplicate.
  ASSERT_EQ(value.size(), 3u);
  EXPECT_EQ(find_last_member(value, "a")->get<int>(), 3);
  EXPECT_EQ(dump_compact(value), R"({"a":1,"b":2,"a":3})");
}

TEST(Parse, RefusesInvalidInputWithoutThrowing) {
  using namespace std::string_view_literals;
  // The library ends its input at a NUL byte: what follows one must not be overlooked.
  for (std::string_view text :
       {"{"sv, "[1,]"sv, "1e400"sv, "\"\xff\""sv, "\"\\ud800\""sv, "nul"sv, ""sv, "{}\0x"sv, "[1]\0"sv, "\"a\0\""sv}) {
    // The sv suffix on the inputs keeps their full length. Made from a plain literal, the text
    // with a NUL after {} would end there and be valid JSON. 1e400 is well formed but beyond the
    // range of a double.
    EXPECT_FALSE(parse_keep_duplicates(text).has_value()) << ::testing::PrintToString(std::string(text));
  }
  // The brackets are balanced in both texts, so depth alone decides: kMaxDepth levels are accepted
  // and one more is refused.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(parse_keep_duplicates(deep).has_value());
  std::string fits(kMaxDepth, '[');
  fits += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_keep_duplicates(fits).has_value());
}

TEST(RecordReader, ObjectFormIgnoresUnknownKeysAndReadsNullOptionalAsNone) {
  auto request = read_value<SaveToVaultRequest>(
                     parse(R"({"prompt":"p","caption":null,"filePath":"/m.png","isFavorite":true,"extra":[1]})"))
                     .value();
  EXPECT_EQ(request.prompt, "p");
  // Caption is null and the aspect ratio is absent from the object; both read as none.
  EXPECT_FALSE(request.caption);
  EXPECT_FALSE(request.aspect_ratio);
  EXPECT_EQ(request.file_path, "/m.png");
  EXPECT_TRUE(request.is_favorite);
}

TEST(RecordReader, PositionalFormReadsFieldsInDeclaredOrder) {
  // The whole number 1 is accepted for a floating-point field and read as 1.0.
  auto segment = read_value<EditSegment>(parse(R"(["/a.mp4", 1, 2.5])")).value();
  EXPECT_EQ(segment.file_path, "/a.mp4");
  EXPECT_EQ(segment.start_seconds, 1.0);
  EXPECT_EQ(segment.end_seconds, 2.5);
  // The null holds the place of the aspect ratio, so that false still lands on the fifth field.
  auto request = read_value<SaveToVaultRequest>(parse(R"(["p", "c", "/f", null, false])")).value();
  EXPECT_EQ(request.caption, "c");
  EXPECT_FALSE(request.aspect_ratio);
}

struct ReasonCase {
  const char* input;
  const char* reason;
};

TEST(RecordReader, RejectionReasons) {
  // Too few elements name the record and its size, while too many give a different text. In the
  // last row the count is right, so the reason comes from the first element, which is not a
  // string.
  const ReasonCase segment_cases[] = {
      {R"(["/a", 1])", "invalid length 2, expected struct EditSegment with 3 elements"},
      {R"([])", "invalid length 0, expected struct EditSegment with 3 elements"},
      {R"(["/a", 1, 2, 3])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct EditSegment)"},
      {R"(7)", "invalid type: integer `7`, expected struct EditSegment"},
      {R"(null)", "invalid type: null, expected struct EditSegment"},
      {R"({"filePath":"/a","startSeconds":"1","endSeconds":2})", R"(invalid type: string "1", expected f64)"},
      {R"({"filePath":"/a","endSeconds":2})", "missing field `startSeconds`"},
      {R"({"filePath":"/a","filePath":"/b","startSeconds":0,"endSeconds":1})", "duplicate field `filePath`"},
      {R"([1, 2, 3])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : segment_cases) EXPECT_EQ(reason<EditSegment>(c.input), c.reason) << c.input;

  // An integer outside the range is an invalid value, as with -1 or 4294967296, one past the
  // largest u32. A number in floating form is an invalid type even if it is whole: 1e3 is refused
  // and shown as 1000.0.
  const ReasonCase caption_cases[] = {
      {R"({"text":"t","position":"top","fontSize":12.5})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"text":"t","position":"top","fontSize":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"text":"t","position":"top","fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"text":"t","position":"top","fontSize":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"text":"t","position":"top","fontSize":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"text":["t"],"position":"top","fontSize":1})", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : caption_cases) EXPECT_EQ(reason<CaptionBurnOptions>(c.input), c.reason) << c.input;

  // Caption and aspect ratio are absent too, but they are optional, so only the required field is
  // named.
  EXPECT_EQ(reason<SaveToVaultRequest>(R"({"prompt":"p","filePath":"/f"})"), "missing field `isFavorite`");
  EXPECT_EQ(reason<SaveToVaultRequest>(R"({"prompt":"p","filePath":"/f","isFavorite":1})"),
            "invalid type: integer `1`, expected a boolean");
  // isFavorite is missing here as well, yet the wrong type of filePath is what gets reported: a
  // bad value ends the read before missing fields are looked for.
  EXPECT_EQ(reason<SaveToVaultRequest>(R"({"prompt":"a\"b\n","filePath":1})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(reason<std::string>(R"({"k":"v"})"), "invalid type: map, expected a string");
  EXPECT_EQ(reason<std::string>("1.0"), "invalid type: floating point `1.0`, expected a string");
  // The offending string is quoted with its escapes, so a line break in the input does not break
  // the message.
  EXPECT_EQ(reason<bool>(R"("a\"b\n")"), R"(invalid type: string "a\"b\n", expected a boolean)");
}

TEST(RecordReader, IntegerBoundsAndWholeNumbers) {
  // One value is built from an unsigned int and the other from a signed one; a u32 field takes
  // both, as long as the number fits.
  EXPECT_EQ(read_value<std::uint32_t>(Json(4294967295u)).value(), 4294967295u);
  EXPECT_EQ(read_value<std::uint32_t>(Json(0)).value(), 0u);
  EXPECT_EQ(read_value<std::int64_t>(parse("-9223372036854775808")).value(), INT64_MIN);
  // One past the largest i64 still parses as JSON, so the refusal has to come from the typed read.
  EXPECT_EQ(read_value<std::int64_t>(parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_value<double>(parse("3")).value(), 3.0);
}

TEST(RecordReader, ArraysStopAtTheFirstBadElement) {
  // Each element picks its own shape: the first is positional and the second an object.
  auto segments =
      read_value<std::vector<EditSegment>>(parse(R"([["/a",0,1],{"filePath":"/b","startSeconds":1,"endSeconds":2}])"));
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->size(), 2u);
  EXPECT_EQ(segments->at(1).file_path, "/b");
  // The second element's own reason is passed on as it is, without its index.
  EXPECT_EQ(reason<std::vector<EditSegment>>(R"([["/a",0,1],["/b",0]])"),
            "invalid length 2, expected struct EditSegment with 3 elements");
  EXPECT_EQ(reason<std::vector<std::string>>(R"("a")"), R"(invalid type: string "a", expected a sequence)");
}

TEST(RecordWriter, CompactKeysInOrderWithNullForNone) {
  // The values follow the declared order of the members, which is also the order of the written
  // keys, so moving a member changes this output.
  SaveToVaultRequest request{"p", std::nullopt, "/f.png", "16:9", true};
  EXPECT_EQ(to_json_text(request),
            R"({"prompt":"p","caption":null,"filePath":"/f.png","aspectRatio":"16:9","isFavorite":true})");
  EXPECT_EQ(to_json_text(CaptionBurnOptions{"a \"q\"", "top", 48}),
            R"({"text":"a \"q\"","position":"top","fontSize":48})");
  // The start is given as the integer 0 but stored as a double, hence 0.0 in the text.
  EXPECT_EQ(to_json_text(std::vector<EditSegment>{{"/a", 0, 1.5}}),
            R"([{"filePath":"/a","startSeconds":0.0,"endSeconds":1.5}])");
  EXPECT_EQ(to_json_text(std::optional<std::string>{}), "null");
}

TEST(RecordWriter, WrittenRecordsReadBackUnchanged) {
  SaveToVaultRequest request{"p\u00e9", "c", "/f", std::nullopt, false};
  auto again = read_value<SaveToVaultRequest>(parse(to_json_text(request))).value();
  // Comparing the written texts covers every field without needing an equality operator on the
  // record.
  EXPECT_EQ(to_json_text(again), to_json_text(request));
}

TEST(TextWriter, WritesTheTextDumpCompactWrites) {
  std::string every_byte;
  // Covers the 128 ASCII values, NUL included, and with them the control characters, the quote and
  // the backslash. Bytes from 0x80 up are left to the samples below, both valid and broken.
  for (int c = 0; c < 0x80; ++c) every_byte += static_cast<char>(c);
  for (const std::string& text : std::vector<std::string>{
           "", "plain", every_byte, "é 🦓 \u2028 \u2029", "\xff", "a\xc3", "\xe2\x82", "\xed\xa0\x80 surrogate",
           "\xf4\x90\x80\x80 above U+10FFFF", "\xc0\xaf overlong", "ok \xff then \x80\x80 ok"}) {
    std::string out;
    append_string(out, text);
    // The expected text is not spelled out: whatever dump_compact makes of an invalid sequence,
    // append_string must make the same.
    EXPECT_EQ(out, dump_compact(Json(text))) << debug_literal(text);
  }
  SaveToVaultRequest request{"p \"q\"", std::nullopt, "/f", "1:1", true};
  std::string record;
  append_value(record, request);
  EXPECT_EQ(record, to_json_text(request));
  std::string numbers;
  // Three appends to one string show that each adds at the end and puts no separator between
  // values; an empty optional is written as null.
  append_value(numbers, std::optional<std::uint32_t>{4294967295u});
  append_value(numbers, std::optional<std::int64_t>{});
  // The smallest i64 is reached by subtraction because 9223372036854775808 does not fit the type,
  // and a minus sign would apply only after the literal is read.
  append_value(numbers, std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(numbers, "4294967295null-9223372036854775808");
}

// Every byte that is escaped or starts a multi-byte sequence, valid or not, at
// every position of texts longer than a machine word and in their short tails:
// the writer passes plain bytes over in blocks, so a byte missed at a block's
// edge, or an invalid sequence found after text was already written, shows here.
TEST(TextWriter, EscapesAndInvalidBytesAtEveryPositionOfLongTexts) {
  const std::string pieces[] = {"\"",
                                "\\",
                                std::string(1, '\0'),
                                "\x1f",
                                "\n",
                                "\x7f",
                                "\xc3\xa9",
                                "\xe2\x80\xa8",
                                "\xf0\x9f\xa6\x93",
                                "\xff",
                                "\xc3",
                                "\xe2\x82",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80"};
  for (const auto& piece : pieces) {
    // The lengths lie around multiples of eight: one below, exactly on and one above, then two
    // blocks, and two blocks with a tail of seven. They count the filler only; the piece comes on
    // top.
    for (std::size_t length : {std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16}, std::size_t{23}}) {
      // The upper bound is included, so the piece also stands at the very end, where a cut
      // sequence has nothing after it. A length of 7 gives eight positions.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text = std::string(at, 'a') + piece + std::string(length - at, 'b');
        // Text already in the output must survive, even when an invalid sequence turns up after
        // part of the new text has been written.
        std::string out = "kept";
        append_string(out, text);
        EXPECT_EQ(out, "kept" + dump_compact(Json(text))) << debug_literal(text);
      }
    }
  }
}

}  // namespace
}  // namespace pixorra::json
