#include "ffmpeg/drawtext.h"

#include "ffmpeg/drawn_text.h"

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
  const std::string drawn = drawn_text(text);
  std::string out;
  out.reserve(drawn.size() + 8);
  for (const char c : drawn) {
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
