#include "ffmpeg/mp4_layout.h"

#include <gtest/gtest.h>

#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

// A box of `type` with `payload`, its size in 32 bits, or in 64 bits after the type.
std::string box(std::string_view type, const std::string& payload, bool large = false) {
  std::uint64_t size = payload.size() + (large ? 16 : 8);
  auto be = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
  };
  return large ? be(1, 4) + std::string(type) + be(size, 8) + payload : be(size, 4) + std::string(type) + payload;
}

TEST(Mp4Layout, AFileCutShortIsToldFromAWholeOne) {
  const fs::path dir = testing::fresh_dir("mp4-layout");
  testing::make_clip(dir / "streamed.mp4", {.seconds = 2, .faststart = true});
  testing::make_clip(dir / "indexed-last.mp4", {.seconds = 2});
  const std::string streamed = testing::read_file(dir / "streamed.mp4");
  const std::string indexed_last = testing::read_file(dir / "indexed-last.mp4");
  const std::string ftyp = box("ftyp", std::string("isom\0\0\2\0isom", 12));
  struct Case {
    std::string name, bytes;
    bool breaks_off;
  };
  const std::vector<Case> cases = {
      {"whole, index first", streamed, false},
      {"whole, index last", indexed_last, false},
      {"whole, padded with a free box", streamed + box("free", std::string(100, '\0')), false},
      {"the first third", streamed.substr(0, streamed.size() / 3), true},
      {"one byte short", streamed.substr(0, streamed.size() - 1), true},
      {"three stray bytes after the end", streamed + "abc", true},
      {"a stray box header", streamed + box("mdat", "").substr(0, 8) + "x", true},
      {"a 64-bit box, whole", ftyp + box("mdat", std::string(40, 'm'), true), false},
      {"a 64-bit box, cut", (ftyp + box("mdat", std::string(40, 'm'), true)).substr(0, ftyp.size() + 30), true},
      {"a last box that runs to the end", ftyp + std::string("\0\0\0\0mdat", 8) + "anything", false},
      {"not an MP4", "<html>not a video</html>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "clip.mp4", c.bytes);
    auto judged = mp4_breaks_off(dir / "clip.mp4");
    ASSERT_TRUE(judged) << c.name << ": " << judged.error().display();
    EXPECT_EQ(*judged, c.breaks_off) << c.name;
  }
  EXPECT_EQ(mp4_breaks_off(dir / "missing.mp4").error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::ffmpeg
