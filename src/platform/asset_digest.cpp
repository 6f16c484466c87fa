#include "platform/asset_digest.h"

#include <algorithm>
#include <cctype>

#include "util/encoding.h"

namespace pixorra::platform {
namespace {

std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from) {
  auto it =
      std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())), haystack.end(),
                  needle.begin(), needle.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                  });
  return it == haystack.end() ? std::string_view::npos : static_cast<std::size_t>(it - haystack.begin());
}

// The end of a start tag beginning at `at`, skipping quoted attribute values.
std::size_t end_of_tag(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string sha256_hash_source(std::string_view bytes) {
  auto digest = util::sha256(bytes);
  return "'sha256-" + util::base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

std::vector<std::string_view> inline_script_texts(std::string_view html) {
  std::vector<std::string_view> texts;
  std::size_t at = 0;
  while ((at = find_ci(html, "<script", at)) != std::string_view::npos) {
    std::size_t after_name = at + 7;
    // "<scripts" or "<script-x" is another element.
    if (after_name < html.size() && !std::isspace(static_cast<unsigned char>(html[after_name])) &&
        html[after_name] != '>' && html[after_name] != '/') {
      at = after_name;
      continue;
    }
    std::size_t open_end = end_of_tag(html, after_name);
    if (open_end == std::string_view::npos) break;
    std::size_t close = find_ci(html, "</script", open_end + 1);
    if (close == std::string_view::npos) break;
    std::string_view text = html.substr(open_end + 1, close - open_end - 1);
    if (!text.empty()) texts.push_back(text);
    at = close + 8;
  }
  return texts;
}

}  // namespace pixorra::platform
