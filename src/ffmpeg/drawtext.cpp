#include "ffmpeg/drawtext.h"

namespace pixorra::ffmpeg {

namespace {
// Metric-compatible with Arial Bold (Debian: fonts-liberation2).
constexpr std::string_view kFontFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
}  // namespace

std::string_view drawtext_font_file() {
  return kFontFile;
}

std::string drawtext_font_for_filter() {
  std::string out;
  for (char c : kFontFile) {
    if (c == ':')
      out += "\\:";
    else
      out += c;
  }
  return out;
}

// Three layers read the text, outside in: the filtergraph (inside single quotes
// only a quote is special), the option value (backslash, quote, colon) and
// drawtext's expansion (backslash, percent).
std::string escape_drawtext_for_filter(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8.
    if (c == '\xC2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += ' ';
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') {
      out += ' ';  // drawtext would break the line, jump to a tab stop, draw a box, or end the text at a NUL
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\\\\\"; break;  // \\ for expansion, each \ again for the option
      case '%': out += "\\\\%"; break;      // \% for expansion, its \ again for the option
      case ':': out += "\\:"; break;
      case '\'': out += "'\\\\\\''"; break;  // close, \' for the option written as \\\' outside quotes, reopen
      default: out += c;
    }
  }
  return out;
}

}  // namespace pixorra::ffmpeg
