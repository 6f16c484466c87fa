#pragma once

// Writes records straight into JSON text, without building a document first:
// for answers of many records, where the document would cost more than the
// work that made them. The text is the one dump_compact writes for the same
// values. Floating-point members are not supported.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/record.h"

namespace pixorra::json {

// JSON text already written, answered as it stands.
struct JsonText {
  std::string text;
};

// Appends `text` as a quoted JSON string; invalid UTF-8 is replaced as
// dump_compact replaces it.
void append_string(std::string& out, std::string_view text);

// The most bytes append_string writes for a text of `bytes` bytes (a control
// character becomes six).
constexpr std::size_t string_size_bound(std::size_t bytes) {
  return 6 * bytes + 2;
}

// Makes room in `out` for `more` bytes, at least doubling its capacity as
// std::string would. An answer of tens of megabytes lands in memory it has
// never touched, and on a virtual machine each page's first touch costs tens of
// microseconds: room of megabytes is asked for in huge pages, so such an answer
// takes tens of page faults instead of tens of thousands.
void make_room(std::string& out, std::size_t more);

template <typename T>
struct TextAppender;

template <typename T>
void append_value(std::string& out, const T& value) {
  TextAppender<T>::append(out, value);
}

template <typename T>
requires std::same_as<T, std::string> || std::same_as<T, std::string_view>
struct TextAppender<T> {
  static void append(std::string& out, std::string_view value) { append_string(out, value); }
};

template <>
struct TextAppender<bool> {
  static void append(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct TextAppender<T> {
  static void append(std::string& out, T value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
  }
};

template <typename T>
struct TextAppender<std::optional<T>> {
  static void append(std::string& out, const std::optional<T>& value) {
    if (value) {
      append_value(out, *value);
    } else {
      out += "null";
    }
  }
};

// An object with the record's keys in declared order.
template <Record T>
struct TextAppender<T> {
  static constexpr std::size_t kFields = std::tuple_size_v<std::remove_cv_t<decltype(RecordTraits<T>::fields)>>;

  static void append(std::string& out, const T& record) {
    // What comes before each value ("{" or ",", the quoted key and ":") is
    // written once per type, not once per record.
    static const auto prefixes = [] {
      std::array<std::string, kFields> texts;
      std::size_t at = 0;
      std::apply(
          [&](const auto&... f) {
            ((texts[at] = at == 0 ? "{" : ",", append_string(texts[at], f.key), texts[at] += ':', ++at), ...);
          },
          RecordTraits<T>::fields);
      return texts;
    }();
    std::size_t at = 0;
    std::apply([&](const auto&... f) { ((out += prefixes[at++], append_value(out, record.*(f.member))), ...); },
               RecordTraits<T>::fields);
    out += kFields == 0 ? "{}" : "}";
  }
};

}  // namespace pixorra::json
