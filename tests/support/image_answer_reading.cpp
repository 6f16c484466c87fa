/*
 * Feeds an images answer to the reader in chosen pieces and collects each image's address with its
 * bytes or fault, so tests can compare results across different cuts.
 */
#include "support/image_answer_reading.h"

#include <filesystem>

#include "grok/image_answer.h"
#include "storage/file_io.h"

namespace pixorra::testing {

// GoogleTest finds this by its name and prints failed comparisons with it; "none" tells an absent
// field from an empty one.
void PrintTo(const ReadImage& image, std::ostream* out) {
  const auto field = [out](std::string_view name, const std::optional<std::string>& value) {
    *out << name << (value ? " \"" + *value + "\"" : std::string(" none"));
  };
  *out << "{";
  field("url", image.url);
  field(", bytes", image.bytes);
  field(", fault", image.fault);
  *out << "}";
}

std::expected<std::vector<ReadImage>, std::string> read_image_answer(std::string_view answer,
                                                                     std::span<const std::size_t> cuts,
                                                                     std::uint64_t max_image_bytes) {
  // Must outlive the reader, which works on its descriptor, and is read again below for the
  // images' bytes.
  auto spool = storage::open_unnamed_file(std::filesystem::temp_directory_path());
  if (!spool) return std::unexpected("no spool: " + spool.error().display());
  grok::ImageAnswerReader reader(spool->get(), max_image_bytes);
  const auto refused = [&reader] {
    return std::unexpected(reader.failure() ? reader.failure()->display() : "refused without a reason");
  };
  std::size_t from = 0;
  // Cuts 3 and 5 in an answer of 8 characters feed 0–3, 3–5 and, after the loop, 5–8. Equal cuts
  // feed an empty piece.
  for (std::size_t cut : cuts) {
    if (!reader.feed(answer.substr(from, cut - from))) return refused();
    from = cut;
  }
  if (!reader.feed(answer.substr(from))) return refused();
  auto images = reader.finish();
  if (!images) return std::unexpected(images.error().display());
  std::vector<ReadImage> read;
  for (const auto& image : *images) {
    ReadImage one{image.url, std::nullopt, std::nullopt};
    // The fault comes first: an image with one gets no bytes, and its spool range is not read.
    if (image.bytes && image.bytes->fault) {
      one.fault = image.bytes->fault;
    } else if (image.bytes) {
      // The reader gives only offset and size; the decoded bytes themselves lie in the spool.
      std::string bytes(image.bytes->size, '\0');
      if (auto done =
              storage::read_exactly_at(spool->get(), image.bytes->offset, std::span(bytes.data(), bytes.size()));
          !done)
        return std::unexpected("the spool cannot be read: " + done.error().display());
      one.bytes = std::move(bytes);
    }
    read.push_back(std::move(one));
  }
  return read;
}

}  // namespace pixorra::testing
