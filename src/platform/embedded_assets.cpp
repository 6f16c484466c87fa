#include "platform/embedded_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "platform/mime_types.h"
#include "platform/percent.h"

namespace pixorra::platform {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail(AppError::io("cannot start the Brotli decoder"));
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    char buffer[65536];
    std::size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    auto status =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail(AppError::io("embedded asset is truncated"));
    return fail(AppError::io(std::string("embedded asset is corrupt: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
  }
}

const EmbeddedFile* AssetTable::find(std::string_view key) const {
  for (const auto& file : set_.files) {
    if (file.path == key) return &file;
  }
  return nullptr;
}

std::string AssetTable::resolve(std::string_view request_path) const {
  std::string path(request_path);
  if (auto decoded = percent_decode(request_path)) path = std::move(*decoded);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (const std::string& key :
       {path, trimmed + ".html", (trimmed == "/" ? "" : trimmed) + "/index.html", std::string("/index.html")}) {
    if (find(key) != nullptr) return key;
  }
  return {};
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  std::string key = resolve(request_path);
  if (key.empty()) return fail(AppError::io("the page has no asset " + std::string(request_path)));
  const EmbeddedFile* file = find(key);
  ServedAsset asset;
  asset.bytes = TRY(brotli_decompress({file->data, file->size}));
  asset.content_type = content_type_for_path(key);
  if (asset.content_type == "text/html") {
    for (auto source : set_.script_hash_sources) asset.script_hash_sources.emplace_back(source);
    for (const auto& entry : set_.inline_script_hashes) {
      if (entry.path != key) continue;
      for (auto source : entry.hash_sources) asset.script_hash_sources.emplace_back(source);
    }
  }
  asset.key = std::move(key);
  return asset;
}

}  // namespace pixorra::platform
