#include "brand/compose.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "error/conversions.h"
#include "ffmpeg/drawn_text.h"
#include "ffmpeg/drawtext.h"
#include "ffmpeg/runner.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::brand::compose {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFallbackColour = "0x1e3a8a";
constexpr std::uint32_t kSplitBar = 72;
constexpr std::uint32_t kBrandBar = 64;

// Nothing of it would be seen: blanks, zero-width characters, characters the font lacks.
bool draws_nothing(std::string_view text) {
  return ffmpeg::visible_text(text).empty();
}

// ffmpeg would wait for ever on a FIFO: anything but a regular file is left out.
bool watermark_usable(const BrandKit& kit) {
  if (!kit.show_watermark || !kit.watermark_path) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(*kit.watermark_path), ec);
}

}  // namespace

std::string overlay_json_text(const FormatOverlay& overlay) {
  return json::to_json_text(overlay);
}

std::optional<std::string> text_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto visible = ffmpeg::visible_text(*text);
  if (visible.empty()) return std::nullopt;
  return visible;
}

std::string drawtext_line(std::string_view text, std::string_view y, std::uint32_t size, std::string_view colour) {
  return fmt::format(
      "drawtext=fontfile={}:text='{}':fontsize={}:fontcolor={}:borderw=4:bordercolor=black@0.85:x=(w-text_w)/2:y={}",
      ffmpeg::drawtext_font_for_filter(), ffmpeg::escape_drawtext_for_filter(text), size, colour, y);
}

std::string drawtext_in_bar(std::string_view text, std::uint32_t bar_height, std::uint32_t size) {
  return fmt::format(
      "drawtext=fontfile={}:text='{}':fontsize={}:fontcolor=white:borderw=2:bordercolor=black@0.6:x=(w-text_w)/2:"
      "y=h-{}+({}-text_h)/2",
      ffmpeg::drawtext_font_for_filter(), ffmpeg::escape_drawtext_for_filter(text), size, bar_height, bar_height);
}

std::string bar_colour(const BrandKit& kit) {
  auto colour = util::trim_white_space(kit.primary_color);
  while (colour.starts_with('#')) colour.remove_prefix(1);
  bool hex = colour.size() == 6 && std::all_of(colour.begin(), colour.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
             });
  return hex ? "0x" + std::string(colour) : std::string(kFallbackColour);
}

Result<std::vector<std::string>> format_filters(std::string_view format_id, const FormatOverlay& overlay,
                                                const BrandKit& kit) {
  std::vector<std::string> filters;
  auto line = [&](const std::optional<std::string>& text, std::string_view y, std::uint32_t size,
                  std::string_view colour = "white") {
    if (auto drawn = text_or_none(text)) filters.push_back(drawtext_line(*drawn, y, size, colour));
  };
  const std::string colour = bar_colour(kit);

  if (format_id == "impact-meme") {
    line(overlay.top_text, "h*0.06", kit.top_font_size);
    line(overlay.bottom_text, "h*0.88-text_h", kit.bottom_font_size);
  } else if (format_id == "quote-card") {
    line(overlay.quote, "(h-text_h)/2", 36);
    line(overlay.attribution, "h*0.82-text_h", 24, "white@0.95");
  } else if (format_id == "vertical-headline") {
    line(overlay.headline, "h*0.10", 56);
    line(overlay.bottom_text, "h*0.88-text_h", kit.bottom_font_size);
  } else if (format_id == "split-label") {
    filters.push_back(fmt::format("drawbox=x=0:y=ih-{}:w=iw:h={}:color={}@0.92:t=fill", kSplitBar, kSplitBar, colour));
    if (auto label = text_or_none(overlay.label)) {
      filters.push_back(drawtext_in_bar(*label, kSplitBar, 32));
    } else if (!draws_nothing(kit.name)) {
      filters.push_back(drawtext_in_bar(kit.name, kSplitBar, 32));
    }
  } else if (format_id == "brand-bar") {
    filters.push_back(fmt::format("drawbox=x=0:y=0:w=iw:h={}:color={}@0.95:t=fill", kBrandBar, colour));
    if (!draws_nothing(kit.name)) filters.push_back(drawtext_in_bar(kit.name, kBrandBar, 28));
    line(overlay.headline, "h*0.45", 44);
    line(overlay.bottom_text, "h*0.88-text_h", kit.bottom_font_size);
  } else {
    return fail(AppError::other("Unknown format: " + std::string(format_id)));
  }
  return filters;
}

Result<fs::path> apply_and_save(const fs::path& source, std::string_view id, std::string_view format_id,
                                const FormatOverlay& overlay, const BrandKit& kit) {
  auto output = TRY(branded_image_path(id));
  std::error_code ec;
  if (!fs::exists(source, ec)) return fail(AppError::other("Image not found: " + util::path_to_text(source)));
  auto filters = TRY(format_filters(format_id, overlay, kit));
  const bool watermark = watermark_usable(kit);

  if (filters.empty() && !watermark) {
    TRY(storage::copy_file_content(source, output));
    return output;
  }

  std::string chain = fmt::format("{}", fmt::join(filters, ","));
  std::vector<std::string> args{"-y"};
  ffmpeg::append_arguments(args, TRY(ffmpeg::input_arguments(source)));
  if (watermark) {
    std::string graph = chain.empty()
                            ? "[1:v]scale=iw*0.12:-1[wm];[0:v][wm]overlay=W-w-16:16"
                            : "[1:v]scale=iw*0.12:-1[wm];[0:v]" + chain + "[base];[base][wm]overlay=W-w-16:16";
    ffmpeg::append_arguments(args, TRY(ffmpeg::input_arguments(fs::path(*kit.watermark_path))));
    ffmpeg::append_arguments(args, {"-filter_complex", graph});
  } else {
    ffmpeg::append_arguments(args, {"-vf", chain});
  }
  ffmpeg::append_arguments(args, {"-frames:v", "1"});
  ffmpeg::append_arguments(args, TRY(ffmpeg::image_output_arguments(output)));
  auto ffmpeg_path = TRY(ffmpeg::find_ffmpeg());
  auto run = TRY(ffmpeg::run_ffmpeg(ffmpeg_path, args));
  if (!run.succeeded() || !fs::exists(output, ec)) {
    fs::remove(output, ec);
    return fail(AppError::other("Format overlay failed \u2014 check ffmpeg and text fields"));
  }
  return output;
}

}  // namespace pixorra::brand::compose
