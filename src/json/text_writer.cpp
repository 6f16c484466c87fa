#include "json/text_writer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "json/json.h"
#include "util/text.h"

namespace pixorra::json {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What malloc and std::string add to a request: capacity plus its NUL, and the
// chunk header. A mapping of a whole number of huge pages is placed on a
// huge-page boundary, so all of it can be backed by huge pages.
constexpr std::size_t kAllocationExtra = 64;

void advise_huge_pages(std::string& text) {
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + text.capacity()) & ~(kPage - 1);
  // Only advice: where the kernel does not follow it the pages come one by one.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void make_room(std::string& out, std::size_t more) {
  const std::size_t needed = out.size() + more;
  if (needed <= out.capacity()) return;
  std::size_t capacity = std::max(needed, 2 * out.capacity());
  if (capacity < kHugePage) {
    out.reserve(capacity);
    return;
  }
  capacity = (capacity + kAllocationExtra + kHugePage - 1) / kHugePage * kHugePage - kAllocationExtra;
  std::string bigger;
  bigger.reserve(capacity);
  advise_huge_pages(bigger);
  bigger.append(out);
  out.swap(bigger);
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = util::find_json_special(text, 0); i < text.size(); i = util::find_json_special(text, i)) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      int length = util::utf8_sequence_length(text, i);
      if (length < 0) {
        // Written as dump_compact writes it (with replacements), in place of
        // what was already written of this text.
        out.resize(start);
        out += dump_compact(Json(std::string(text)));
        return;
      }
      i += static_cast<std::size_t>(length);
      continue;
    }
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(plain_from));
  out += '"';
}

}  // namespace pixorra::json
