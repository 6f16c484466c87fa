#include "ffmpeg/mp4_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/file_io.h"

namespace pixorra::ffmpeg {
namespace {

std::uint64_t big_endian(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool is_box_type(const char* type) {
  for (int i = 0; i < 4; ++i) {
    if (type[i] < 0x20 || type[i] > 0x7e) return false;
  }
  return true;
}

// A box's head: a 32-bit size (1: a 64-bit size follows the type; 0: to the
// end of its container), then a four-character type.
struct BoxHead {
  std::array<char, 4> type{};
  std::uint64_t at = 0;      // where it starts in the file
  std::uint64_t size = 0;    // the whole box, head included
  std::uint64_t header = 8;  // the head's own length
  bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
  std::uint64_t body() const { return at + header; }
  std::uint64_t end() const { return at + size; }
};

// The head of the box at `at` within a container ending at `end`; none when
// what is there cannot be a whole box (cut short, a size smaller than its head,
// or a type that is no four printable characters).
Result<std::optional<BoxHead>> read_box_head(int fd, std::uint64_t at, std::uint64_t end) {
  std::array<char, 16> head{};
  if (end - at < 8) return std::nullopt;
  TRY(storage::read_exactly_at(fd, at, std::span(head).first(8)));
  BoxHead box;
  box.at = at;
  std::copy_n(head.data() + 4, 4, box.type.data());
  if (!is_box_type(box.type.data())) return std::nullopt;
  box.size = big_endian(head.data(), 4);
  if (box.size == 0) {
    box.size = end - at;
  } else if (box.size == 1) {
    if (end - at < 16) return std::nullopt;
    TRY(storage::read_exactly_at(fd, at + 8, std::span(head).subspan(8, 8)));
    box.size = big_endian(head.data() + 8, 8);
    box.header = 16;
  }
  if (box.size < box.header || box.size > end - at) return std::nullopt;
  return box;
}

// The first box of type `name` among those from `at` to `end`; none without one.
Result<std::optional<BoxHead>> find_box(int fd, std::uint64_t at, std::uint64_t end, std::string_view name) {
  while (at < end) {
    auto box = TRY(read_box_head(fd, at, end));
    if (!box || box->is(name)) return box;
    at = box->end();
  }
  return std::nullopt;
}

// Whether the file's first box is named "ftyp", as every ISO media file's is.
Result<bool> starts_as_mp4(int fd, std::uint64_t size) {
  if (size < 8) return false;
  std::array<char, 8> head{};
  TRY(storage::read_exactly_at(fd, 0, std::span(head)));
  return std::string_view(head.data() + 4, 4) == "ftyp";
}

}  // namespace

Result<bool> mp4_breaks_off(const std::filesystem::path& path) {
  auto file = TRY(storage::open_regular_file(path));
  if (!TRY(starts_as_mp4(file.fd.get(), file.size))) return false;
  for (std::uint64_t at = 0; at < file.size;) {
    auto box = TRY(read_box_head(file.fd.get(), at, file.size));
    if (!box) return true;
    at = box->end();  // a box of size 0 runs to the end of the file
  }
  return false;
}

Result<bool> header_states_length(const std::filesystem::path& path) {
  auto file = TRY(storage::open_regular_file(path));
  const int fd = file.fd.get();
  if (file.size < 8) return false;
  std::array<char, 4> magic{};
  TRY(storage::read_exactly_at(fd, 0, std::span(magic)));
  if (std::string_view(magic.data(), 4) == "\x1a\x45\xdf\xa3") return true;  // EBML: Matroska, WebM
  if (!TRY(starts_as_mp4(fd, file.size))) return false;
  auto moov = TRY(find_box(fd, 0, file.size, "moov"));
  if (!moov) return false;
  // Fragments follow an index of the samples before them alone ("mvex"). The
  // whole length a writer may give them ("mehd") is not counted on: a stream
  // writer cannot know it, and the data tells the rest.
  return !TRY(find_box(fd, moov->body(), moov->end(), "mvex"));
}

}  // namespace pixorra::ffmpeg
