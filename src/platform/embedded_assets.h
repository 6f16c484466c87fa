#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"

namespace pixorra::platform {

// One file of the page's build output, Brotli-compressed, under its key
// ("/index.html", "/_app/immutable/…").
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The policy hash sources of the inline scripts of one HTML file, in document order.
struct InlineScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hash_sources;
};

// The three tables the build step makes from the page's build output.
struct EmbeddedAssetSet {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hash_sources;  // one per ".js" file, by path
  std::span<const InlineScriptHashes> inline_script_hashes;
};

// The set compiled into this executable (defined by the generated source).
const EmbeddedAssetSet& embedded_page_assets();

// What the page's scheme answers for one request.
struct ServedAsset {
  std::string key;  // the asset actually served after the fallbacks
  std::string bytes;
  std::string_view content_type;
  // For HTML: every script hash source plus the file's inline ones, for script-src.
  std::vector<std::string> script_hash_sources;
};

class AssetTable {
 public:
  explicit AssetTable(const EmbeddedAssetSet& set) : set_(set) {}

  // The key that answers `request_path`: the exact key, else with ".html", else
  // with "/index.html", else "/index.html". Empty when none of them exists.
  std::string resolve(std::string_view request_path) const;

  // The decompressed asset for `request_path`, after the fallbacks above.
  Result<ServedAsset> serve(std::string_view request_path) const;

  std::size_t size() const { return set_.files.size(); }

 private:
  const EmbeddedFile* find(std::string_view key) const;

  const EmbeddedAssetSet& set_;
};

// Brotli-decompresses one embedded file.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace pixorra::platform
