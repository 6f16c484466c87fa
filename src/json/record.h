#pragma once

// One table-driven reader and writer for every record that crosses the command
// boundary or is stored as JSON. A record declares its name and fields once:
//
//   template <> struct RecordTraits<EditSegment> {
//     static constexpr std::string_view name = "EditSegment";
//     static constexpr auto fields = std::make_tuple(field("filePath", &EditSegment::file_path), ...);
//   };
//
// A field whose member is std::optional is optional (absent or null gives none);
// every other field is required. Readers answer the reason text on failure, in
// the wording the page has always seen ("missing field `x`", "invalid type: …").

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"

namespace pixorra::json {

template <typename T>
using ReadResult = std::expected<T, std::string>;

template <typename Class, typename Member>
struct Field {
  std::string_view key;
  Member Class::*member;
};

template <typename Class, typename Member>
constexpr Field<Class, Member> field(std::string_view key, Member Class::*member) {
  return {key, member};
}

template <typename T>
struct RecordTraits;

template <typename T>
concept Record = requires {
  { RecordTraits<T>::name } -> std::convertible_to<std::string_view>;
  RecordTraits<T>::fields;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "string \"abc\"", "integer `5`", "floating point `12.5`", "boolean `true`",
// "null", "sequence", "map": how a value that did not fit is named.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

template <typename T>
struct Reader;

template <typename T>
ReadResult<T> read_value(const Json& value) {
  return Reader<T>::read(value);
}

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Reader<bool> {
  static ReadResult<bool> read(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Reader<double> {
  static ReadResult<double> read(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <typename Int>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<Int, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<Int, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<Int, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<Int, std::int32_t>)
    return "i32";
  else
    static_assert(sizeof(Int) == 0, "unsupported integer type");
}

// Whole numbers only: a JSON number with a fraction or exponent is refused.
template <typename Int>
requires std::is_integral_v<Int> &&(!std::is_same_v<Int, bool>)struct Reader<Int> {
  static ReadResult<Int> read(const Json& v) {
    constexpr auto name = integer_name<Int>();
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return std::unexpected(invalid_value(v, name));
      return static_cast<Int>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (n < 0) return std::unexpected(invalid_value(v, name));
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
          return std::unexpected(invalid_value(v, name));
      }
      return static_cast<Int>(n);
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <typename T>
struct Reader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = read_value<T>(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>{std::move(*inner)};
  }
};

template <typename T>
struct Reader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = read_value<T>(element);
      if (!item) return std::unexpected(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <Record T>
struct Reader<T> {
  static constexpr auto& fields() { return RecordTraits<T>::fields; }
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;

  static ReadResult<T> read(const Json& v) {
    if (v.is_object()) return read_object(v, std::make_index_sequence<kCount>{});
    if (v.is_array()) return read_array(v, std::make_index_sequence<kCount>{});
    return std::unexpected(invalid_type(v, "struct " + std::string(RecordTraits<T>::name)));
  }

 private:
  template <std::size_t I>
  using MemberOf = std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(RecordTraits<T>::fields).member))>;

  template <std::size_t I>
  static bool read_into(T& record, const Json& element, std::string& error) {
    auto value = read_value<MemberOf<I>>(element);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    record.*(std::get<I>(fields()).member) = std::move(*value);
    return true;
  }

  // Reads the member into field I when its key matches; `matched` tells whether it did.
  template <std::size_t I>
  static bool try_field(T& record, std::string_view key, const Json& value, bool (&seen)[kCount + 1], bool& matched,
                        std::string& error) {
    if (matched || std::get<I>(fields()).key != key) return true;
    matched = true;
    if (seen[I]) {
      error = "duplicate field `" + std::string(key) + "`";
      return false;
    }
    seen[I] = true;
    return read_into<I>(record, value, error);
  }

  template <std::size_t... I>
  static ReadResult<T> read_object(const Json& v, std::index_sequence<I...>) {
    T record{};
    bool seen[kCount + 1] = {};
    std::string error;
    for (const auto& [key, value] : v.items()) {
      bool matched = false;
      if (!(try_field<I>(record, key, value, seen, matched, error) && ...)) return std::unexpected(error);
    }
    std::string missing;
    ((missing.empty() && !IsOptional<MemberOf<I>>::value && !seen[I]
          ? (missing = std::string(std::get<I>(fields()).key), 0)
          : 0),
     ...);
    if (!missing.empty()) return std::unexpected("missing field `" + missing + "`");
    return record;
  }

  template <std::size_t... I>
  static ReadResult<T> read_array(const Json& v, std::index_sequence<I...>) {
    T record{};
    std::string error;
    std::size_t length = v.size();
    bool ok = ((I < length ? read_into<I>(record, v[I], error)
                           : (error = invalid_length(length, "struct " + std::string(RecordTraits<T>::name) + " with " +
                                                                 std::to_string(kCount) + " elements"),
                              false)) &&
               ...);
    if (!ok) return std::unexpected(error);
    if (length > kCount) return std::unexpected(invalid_length(length, "fewer elements in array"));
    return record;
  }
};

// --- writing ---------------------------------------------------------------

template <typename T>
struct Writer;

template <typename T>
Json write_value(const T& value) {
  return Writer<T>::write(value);
}

template <typename T>
requires std::is_arithmetic_v<T> || std::is_same_v<T, std::string>
struct Writer<T> {
  static Json write(const T& v) { return Json(v); }
};

// A value already in JSON form passes through unchanged.
template <>
struct Writer<Json> {
  static Json write(const Json& v) { return v; }
};

template <typename T>
struct Writer<std::optional<T>> {
  static Json write(const std::optional<T>& v) { return v ? write_value(*v) : Json(nullptr); }
};

template <typename T>
struct Writer<std::vector<T>> {
  static Json write(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(write_value(item));
    return out;
  }
};

// An object with the record's keys in declared order; none is written as null.
template <Record T>
struct Writer<T> {
  static Json write(const T& record) {
    Json out = Json::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = write_value(record.*(f.member))), ...); },
               RecordTraits<T>::fields);
    return out;
  }
};

// Compact JSON text of a value, as commands answer the page.
template <typename T>
std::string to_json_text(const T& value) {
  return dump_compact(write_value(value));
}

}  // namespace pixorra::json
