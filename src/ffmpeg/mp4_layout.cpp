#include "ffmpeg/mp4_layout.h"

#include <array>
#include <cstdint>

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

}  // namespace

Result<bool> mp4_breaks_off(const std::filesystem::path& path) {
  auto file = TRY(storage::open_regular_file(path));
  if (file.size < 8) return false;  // no box at all: not an MP4
  std::uint64_t at = 0;
  while (at < file.size) {
    // A box: a 32-bit size (1: a 64-bit size follows the type; 0: to the end of
    // the file), then a four-character type.
    std::array<char, 16> head{};
    if (file.size - at < 8) return true;
    TRY(storage::read_exactly_at(file.fd.get(), at, std::span(head).first(8)));
    if (at == 0 && std::string_view(head.data() + 4, 4) != "ftyp") return false;
    if (!is_box_type(head.data() + 4)) return true;
    std::uint64_t size = big_endian(head.data(), 4);
    if (size == 0) return false;
    if (size == 1) {
      if (file.size - at < 16) return true;
      TRY(storage::read_exactly_at(file.fd.get(), at + 8, std::span(head).subspan(8, 8)));
      size = big_endian(head.data() + 8, 8);
      if (size < 16) return true;
    } else if (size < 8) {
      return true;
    }
    if (size > file.size - at) return true;
    at += size;
  }
  return false;
}

}  // namespace pixorra::ffmpeg
