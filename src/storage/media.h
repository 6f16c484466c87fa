#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage {

// Writes the bytes whole to vault_media_dir()/file_name (created or truncated)
// and answers that path. `file_name` is a plain file name chosen by the caller.
Result<std::filesystem::path> save_media_bytes(std::string_view bytes, std::string_view file_name);

// vault_media_dir()/file_name: where the media file of that name lives.
Result<std::filesystem::path> media_file_path(std::string_view file_name);

// Copies the source byte for byte to thumbnails_dir()/"<id>_thumb.<ext>", where
// <ext> is the source's own extension (case kept), or "jpg" when it has none or
// it is not valid UTF-8. The file is not decoded. Failure: AppError::Io.
Result<std::filesystem::path> copy_image_as_thumbnail(const std::filesystem::path& source, std::string_view id);

// The MIME type for the path's extension (letter case ignored), or
// "application/octet-stream" when there is no extension or no known type.
std::string mime_type_for_path(const std::filesystem::path& path);

// The whole file as a data URL: "data:", its MIME type by extension, ";base64,"
// and the standard Base64 of its bytes. Failure to read: AppError::Io.
Result<std::string> file_as_data_url(const std::filesystem::path& path);

}  // namespace pixorra::storage
