#include "ffmpeg/input_report.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <numeric>

#include "ffmpeg/runner.h"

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
  InputStreams picture{std::string(items[1]), std::string(items[2]), {}, {}};
  for (std::string_view item : items) {
    if (item.ends_with(" fps") || item.ends_with(" tbr"))
      picture.rates += fmt::format("{}{}", picture.rates.empty() ? "" : ", ", item);
  }
  if (picture.rates.empty()) return std::nullopt;
  return picture;
}

// The rate and channels of a sound stream's description ("aac (LC), 44100 Hz,
// mono, fltp, 69 kb/s"): "44100 Hz, mono"; the description itself when it
// does not name them, so that a sound is never taken for none.
std::string sound_of(std::string_view description) {
  const auto items = description_items(description);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (items[i].ends_with(" Hz")) return fmt::format("{}, {}", items[i], items[i + 1]);
  }
  return std::string(description);
}

std::optional<unsigned long> whole_number(std::string_view digits) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A rate as ffmpeg reports it ("30", "12.50", "1k") as a fraction.
std::optional<std::string> rate_fraction(std::string_view text) {
  unsigned long scale = 1;
  if (text.ends_with('k')) {
    scale = 1000;
    text.remove_suffix(1);
  }
  const auto point = text.find('.');
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto whole = whole_number(text.substr(0, point));
  const auto part = fraction.empty() ? std::optional<unsigned long>(0) : whole_number(fraction);
  if (!whole || !part || fraction.size() > 2) return std::nullopt;
  const unsigned long denominator = fraction.empty() ? 1 : fraction.size() == 1 ? 10 : 100;
  const unsigned long numerator = (*whole * denominator + *part) * scale;
  if (numerator == 0) return std::nullopt;
  // NTSC's rates are N×1000/1001, which the report rounds to two decimals.
  const double rate = double(numerator) / double(denominator);
  const double ntsc = std::round(rate * 1.001);
  if (denominator > 1 && std::abs(ntsc * 1000 / 1001 - rate) < 0.006)
    return fmt::format("{}/1001", static_cast<unsigned long>(ntsc) * 1000);
  const unsigned long common = std::gcd(numerator, denominator);
  return fmt::format("{}/{}", numerator / common, denominator / common);
}

}  // namespace

std::optional<std::string> InputStreams::frame_rate() const {
  const auto items = description_items(rates);
  for (std::string_view unit : {" tbr", " fps"}) {
    for (std::string_view item : items) {
      if (item.ends_with(unit)) return rate_fraction(item.substr(0, item.size() - unit.size()));
    }
  }
  return std::nullopt;
}

std::optional<SoundFormat> InputStreams::sound_format() const {
  const auto items = description_items(sound);
  if (items.size() != 2 || !items[0].ends_with(" Hz")) return std::nullopt;
  const std::string_view rate = items[0].substr(0, items[0].size() - 3);
  std::string_view layout = items[1];
  if (!whole_number(rate) || layout.empty()) return std::nullopt;
  if (layout.ends_with(" channels")) {
    layout.remove_suffix(9);
    if (!whole_number(layout)) return std::nullopt;
    return SoundFormat{std::string(rate), fmt::format("{}c", layout)};
  }
  return SoundFormat{std::string(rate), std::string(layout)};
}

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
  std::vector<std::string> sound(count);
  std::vector<std::optional<double>> seconds(count);
  std::vector<bool> video_seen(count, false);
  // The input whose header lines follow ("Input #1, mov,mp4…"), none before the first.
  std::optional<std::size_t> current;
  // The input number at the start of `text`, with the character after it.
  auto input_number = [&](std::string_view text) -> std::optional<std::pair<std::size_t, char>> {
    std::size_t input = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 6)
      input = input * 10 + static_cast<std::size_t>(text[digits++] - '0');
    if (digits == 0 || digits >= text.size() || input >= count) return std::nullopt;
    return std::pair{input, text[digits]};
  };
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Input #")) {
      auto number = input_number(line.substr(7));
      current = number && number->second == ',' ? std::optional(number->first) : std::nullopt;
      continue;
    }
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (line.starts_with("Duration: ") && current && !seconds[*current]) {
      if (const double length = parse_duration_report(line); length > 0) seconds[*current] = length;
      continue;
    }
    if (!line.starts_with("Stream #")) continue;
    auto number = input_number(line.substr(8));
    if (!number || number->second != ':') continue;
    const std::size_t input = number->first;
    if (auto video = line.find(": Video: "); video != std::string_view::npos) {
      if (video_seen[input]) continue;  // its first video stream is the one joined
      video_seen[input] = true;
      inputs[input] = picture_of(line.substr(video + 9));
    } else if (auto audio = line.find(": Audio: "); audio != std::string_view::npos) {
      if (sound[input].empty()) sound[input] = sound_of(line.substr(audio + 9));
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!inputs[i]) continue;
    inputs[i]->sound = sound[i];
    inputs[i]->seconds = seconds[i];
  }
  return inputs;
}

}  // namespace pixorra::ffmpeg
