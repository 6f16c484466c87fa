#include "grok/media_download.h"

#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"

namespace pixorra::grok {

Result<storage::AtomicFile> create_media_file(const std::filesystem::path& target) {
  auto data_dir = storage::app_data_dir();
  return storage::AtomicFile::create(target, storage::kPrivateFileMode,
                                     data_dir ? std::optional(*data_dir) : std::nullopt);
}

Result<void> download_to_file(const http::Client& client, std::string_view url, const http::DownloadOptions& options,
                              const std::filesystem::path& target) {
  auto file = TRY(create_media_file(target));
  int write_error = 0;
  auto downloaded = client.download(url, options, [&](std::string_view piece) {
    write_error = storage::write_all_or_errno(file.fd(), piece);
    return write_error == 0;
  });
  if (write_error != 0) return fail(io_error_from_errno(write_error));
  if (!downloaded) return fail(downloaded.error());
  return file.commit();
}

}  // namespace pixorra::grok
