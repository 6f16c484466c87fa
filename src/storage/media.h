#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage {

// vault_media_dir()/file_name: where the media file of that name lives.
Result<std::filesystem::path> media_file_path(std::string_view file_name);

// Copies the source byte for byte to thumbnails_dir()/"<id>_thumb.<ext>", where
// <ext> is the source's own extension (case kept), or "jpg" when it has none or
// it is not valid UTF-8. The file is not decoded. Failure: AppError::Io.
Result<std::filesystem::path> copy_image_as_thumbnail(const std::filesystem::path& source, std::string_view id);

// The MIME type for the path's extension (letter case ignored), or
// "application/octet-stream" when there is no extension or no known type.
std::string mime_type_for_path(const std::filesystem::path& path);

// No image the program shows or sends comes near this; a larger file would be
// held whole in memory, with its Base64 text a third larger beside it.
inline constexpr std::uint64_t kMaxDataUrlSourceBytes = 64 * 1024 * 1024;

// The whole file as a data URL: "data:", its MIME type by extension, ";base64,"
// and the standard Base64 of its bytes. Only a regular file of at most
// kMaxDataUrlSourceBytes is read; failures are AppError::Io.
Result<std::string> file_as_data_url(const std::filesystem::path& path);

}  // namespace pixorra::storage
