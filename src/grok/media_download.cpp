#include "grok/media_download.h"

#include "storage/partial_file.h"

namespace pixorra::grok {

Result<void> download_to_file(const http::Client& client, std::string_view url, const http::DownloadOptions& options,
                              const std::filesystem::path& target) {
  auto file = TRY(storage::PartialFile::create(target));
  auto downloaded = client.download(url, options, [&file](std::string_view piece) { return file.append(piece); });
  if (!file.append({})) return fail(file.write_error());
  if (!downloaded) return fail(downloaded.error());
  return file.commit();
}

}  // namespace pixorra::grok
