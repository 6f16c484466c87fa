#include "ffmpeg/input_report.h"

#include <fmt/format.h>

namespace pixorra::ffmpeg {
namespace {

// The items of a stream description, split at the commas that stand outside
// parentheses and brackets ("yuv420p(tv, bt709)" is one item).
std::vector<std::string_view> description_items(std::string_view text) {
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      items.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(text.substr(start));
  for (auto& item : items) {
    while (item.starts_with(' ')) item.remove_prefix(1);
    while (item.ends_with(' ')) item.remove_suffix(1);
  }
  return items;
}

// The picture of a video stream's description ("yuv420p(progressive), 1920x1080
// [SAR 1:1 DAR 16:9], 30 fps, 30 tbr"); none when it lacks any of its parts.
std::optional<InputStreams> picture_of(std::string_view description) {
  const auto items = description_items(description);
  if (items.size() < 3 || items[1].empty() || items[2].find('x') == std::string_view::npos) return std::nullopt;
  InputStreams picture{std::string(items[1]), std::string(items[2]), {}, false};
  for (std::string_view item : items) {
    if (item.ends_with(" fps") || item.ends_with(" tbr"))
      picture.rates += fmt::format("{}{}", picture.rates.empty() ? "" : ", ", item);
  }
  if (picture.rates.empty()) return std::nullopt;
  return picture;
}

}  // namespace

std::string_view InputStreams::pixel_format() const {
  return std::string_view(pixels).substr(0, pixels.find('('));
}

std::optional<std::string> InputStreams::sample_aspect_ratio() const {
  const auto at = frame.find("[SAR ");
  if (at == std::string::npos) return std::nullopt;
  const auto end = frame.find(' ', at + 5);
  std::string ratio = frame.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
  const auto colon = ratio.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == ratio.size()) return std::nullopt;
  ratio[colon] = '/';
  return ratio;
}

std::vector<std::optional<InputStreams>> read_input_streams(std::string_view report, std::size_t count) {
  std::vector<std::optional<InputStreams>> inputs(count);
  std::vector<bool> sound(count, false), video_seen(count, false);
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (!line.starts_with("Stream #")) continue;
    line.remove_prefix(8);
    std::size_t input = 0;
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 6)
      input = input * 10 + static_cast<std::size_t>(line[digits++] - '0');
    if (digits == 0 || digits >= line.size() || line[digits] != ':' || input >= count) continue;
    if (auto video = line.find(": Video: "); video != std::string_view::npos) {
      if (video_seen[input]) continue;  // its first video stream is the one joined
      video_seen[input] = true;
      inputs[input] = picture_of(line.substr(video + 9));
    } else if (line.find(": Audio: ") != std::string_view::npos) {
      sound[input] = true;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (inputs[i]) inputs[i]->sound = sound[i];
  }
  return inputs;
}

}  // namespace pixorra::ffmpeg
