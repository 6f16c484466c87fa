#include "json/text_writer.h"

#include "json/json.h"
#include "util/text.h"

namespace pixorra::json {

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
