#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"

// How a file reaches an ffmpeg command line: always as that one plain file.
namespace pixorra::ffmpeg {

// Appends `more` to a command line being built.
void append_arguments(std::vector<std::string>& arguments, const std::vector<std::string>& more);

// A path as ffmpeg must see it: made absolute, so that it can never read as an
// option ("-…") or a protocol ("http:…"), and refused when it holds a line
// break or NUL, which would cut or split it on the way.
Result<std::string> path_argument(const std::filesystem::path& path);

// Whether ffmpeg's image reader would take this path text as an image-sequence
// or glob pattern ("meme%d.png", "shot%03d.png", "a%*.png", "a?.png") instead
// of the one file it names.
bool read_as_image_pattern(std::string_view path_text);

// The arguments that open `path` as an input: "-i" and the path, preceded by
// "-f image2 -pattern_type none" where the name would otherwise be read as a
// pattern (and only there: other readers refuse the option).
Result<std::vector<std::string>> input_arguments(const std::filesystem::path& path);

// The arguments that name an image output (PNG, JPEG): the path, preceded by
// "-update 1" when it holds a "%", which the image writer would fill with a
// frame number.
Result<std::vector<std::string>> image_output_arguments(const std::filesystem::path& path);

}  // namespace pixorra::ffmpeg
