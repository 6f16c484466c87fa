#include "platform/byte_range.h"

#include <charconv>

namespace pixorra::platform {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = RangeDecision::Kind;
  if (!header) return {};
  std::string_view text = trim(*header);
  if (!text.starts_with("bytes=")) return {};
  text = trim(text.substr(6));
  if (text.find(',') != std::string_view::npos) return {};
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = trim(text.substr(0, dash));
  std::string_view last_text = trim(text.substr(dash + 1));
  if (first_text.empty()) {
    auto suffix = number(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable};
    std::uint64_t length = *suffix < size ? *suffix : size;
    return {Kind::Partial, size - length, size - 1};
  }
  auto first = number(first_text);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = number(last_text);
    if (!given || *given < *first) return {};
    if (*given < last) last = *given;
  }
  if (*first >= size) return {Kind::Unsatisfiable};
  return {Kind::Partial, *first, last};
}

}  // namespace pixorra::platform
