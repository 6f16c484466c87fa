#pragma once

#include <filesystem>
#include <string_view>

#include "error/app_error.h"
#include "http/client.h"
#include "storage/file_io.h"

namespace pixorra::grok {

// The file a generated image or clip is written through into `target`: it takes
// that name only when committed, and is noted in the data folder meanwhile, so
// that the next start removes what a killed write leaves.
Result<storage::AtomicFile> create_media_file(const std::filesystem::path& target);

// Streams the body at `url` into `target`, which appears only once the whole
// body is in: a download that fails, passes its size cap or cannot be written
// leaves no file (see storage::AtomicFile), nor does a killed one after the
// next start (it is noted in the data folder). A transfer failure is Http, a file
// that cannot be written Io.
Result<void> download_to_file(const http::Client& client, std::string_view url, const http::DownloadOptions& options,
                              const std::filesystem::path& target);

}  // namespace pixorra::grok
