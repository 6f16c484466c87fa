/*
 * Checks how the size of a thumbnail is worked out and how one is made from an image file. The
 * size rule is tried first on bare numbers, then through real files whose results are read back
 * for size, bands and loader. The remaining tests cover replacing a thumbnail under a reader's
 * eyes, the sources that are refused and with which kind of error, and the number of threads used
 * under load. Tests that make thumbnails each hold their own temporary data home, since
 * create_thumbnail is given just a source and an id and writes below the data folder.
 */
#include "storage/thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"
#include "support/test_images.h"
#include "support/unblocking_fifo.h"

namespace pixorra::storage {
namespace {

using testing::read_image_info;
using testing::TempDataHome;
using testing::write_test_image;

struct SizeCase {
  PixelSize source;
  PixelSize expected;
};

// Takes the arithmetic alone, with no image or file involved, so a failure here points at the size
// rule and not at decoding.
class ThumbnailSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, FitsTheTruncatedBox) {
  EXPECT_EQ(thumbnail_size(GetParam().source), GetParam().expected);
}

// The box is worked out first, then the image is fitted into it. For 1000 x 333 the short side is
// 320 * 333 / 1000 = 106.56, cut to 106; fitting 333 into 106 then gives a long side of 1000 * 106
// / 333 = 318.3, so 318 and not 320. For 3000 x 2000 the box is 320 x 213, and the long side of
// 319.5 comes out as 320.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSizeTest,
                         ::testing::Values(SizeCase{{1000, 333},
                                                    {318, 106}},  // short side truncated, long side comes out short
                                           SizeCase{{333, 1000}, {106, 318}}, SizeCase{{640, 640}, {320, 320}},
                                           SizeCase{{320, 320}, {320, 320}},  // already the box: unchanged
                                           SizeCase{{100, 50}, {320, 160}},   // enlarged
                                           SizeCase{{1, 1}, {320, 320}}, SizeCase{{3000, 2000}, {320, 213}},
                                           // So thin that the box's short side truncates to 0: one pixel is kept.
                                           SizeCase{{4000, 1}, {320, 1}}, SizeCase{{2, 2000}, {1, 320}}));

// The name serves as the source's file name and, once cleaned, as the name of the test, so two
// cases must not share one. Bands count the channels: 4 is colour with alpha, 2 is grey with
// alpha.
struct FileCase {
  std::string name;
  int width;
  int height;
  int bands;
  int expected_width;
  int expected_height;
  int expected_bands;
};

class CreateThumbnailTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // GoogleTest builds a new fixture for each parameter, so every case starts with a data home of
  // its own and can use the same item id.
  TempDataHome home_;
};

TEST_P(CreateThumbnailTest, WritesAJpegOfTheComputedSize) {
  const auto& c = GetParam();
  auto source = home_.root() / c.name;
  write_test_image(source, c.width, c.height, c.bands);

  auto thumbnail = create_thumbnail(source, "item-1");
  ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().display();
  EXPECT_EQ(*thumbnail, home_.data_dir() / "thumbnails" / "item-1_thumb.jpg");
  auto info = read_image_info(*thumbnail);
  // The loader is read from the written file, so this proves JPEG content and not merely a .jpg
  // name, whatever format the source had.
  EXPECT_EQ(info.loader, "jpegload");
  EXPECT_EQ(info.width, c.expected_width);
  EXPECT_EQ(info.height, c.expected_height);
  EXPECT_EQ(info.bands, c.expected_bands);
}

TEST(CreateThumbnail, DropsTheAlphaWithoutBlending) {
  TempDataHome home;
  // Colour (200, 120, 40) at half opacity: blending onto black or white would move it far.
  write_test_image(home.root() / "alpha.png", 40, 40, 4);
  auto thumbnail = create_thumbnail(home.root() / "alpha.png", "a");
  ASSERT_TRUE(thumbnail.has_value());
  // The 40 x 40 source is enlarged to 320 x 320, so this is its centre, away from edge effects.
  // Blending at half opacity would give about (100, 60, 20) on black or (228, 188, 148) on white;
  // the tolerance of 6 leaves room for JPEG loss but for neither of those.
  auto pixel = testing::read_pixel(*thumbnail, 160, 160);
  ASSERT_EQ(pixel.size(), 3u);
  EXPECT_NEAR(pixel[0], 200, 6);
  EXPECT_NEAR(pixel[1], 120, 6);
  EXPECT_NEAR(pixel[2], 40, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CreateThumbnailTest,
    ::testing::Values(FileCase{"wide.png", 1000, 333, 3, 318, 106, 3}, FileCase{"tall.jpg", 333, 1000, 3, 106, 318, 3},
                      FileCase{"square.webp", 640, 640, 3, 320, 320, 3}, FileCase{"small.gif", 100, 50, 3, 320, 160, 3},
                      FileCase{"alpha.png", 200, 100, 4, 320, 160, 3},      // alpha dropped
                      FileCase{"grey_alpha.png", 50, 100, 2, 160, 320, 1},  // grey + alpha stays grey
                      FileCase{"tiny.png", 1, 1, 3, 320, 320, 3}, FileCase{"thin.png", 4000, 1, 3, 320, 1, 3}),
    [](const auto& info) {
      auto name = info.param.name;
      // GoogleTest takes only letters, digits and underscores in a test name, so "wide.png"
      // becomes "wide_png". The cast is needed because isalnum is undefined for negative char
      // values.
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(CreateThumbnail, ChoosesTheDecoderByContent) {
  TempDataHome home;
  auto source = home.root() / "really_a_png.jpg";
  // Written under a .png name and renamed afterwards, so that the content is PNG while the
  // extension claims JPEG.
  write_test_image(source.parent_path() / "tmp.png", 64, 32);
  std::filesystem::rename(source.parent_path() / "tmp.png", source);

  auto thumbnail = create_thumbnail(source, "x");
  ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().display();
  EXPECT_EQ(read_image_info(*thumbnail).width, 320);
}

TEST(CreateThumbnail, ReplacesAnEarlierThumbnailOfTheSameId) {
  TempDataHome home;
  write_test_image(home.root() / "a.png", 100, 100);
  write_test_image(home.root() / "b.png", 200, 100);
  ASSERT_TRUE(create_thumbnail(home.root() / "a.png", "same"));
  auto second = create_thumbnail(home.root() / "b.png", "same");
  ASSERT_TRUE(second.has_value());
  // The height tells the two sources apart: a.png is square and would give 320, b.png is twice as
  // wide as high and gives 160.
  EXPECT_EQ(read_image_info(*second).height, 160);
  EXPECT_EQ(std::filesystem::status(*second).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Made again while it is read: a reader always finds a whole JPEG.
  std::atomic<bool> done{false};
  auto maker = std::async(std::launch::async, [&] {
    // Alternating the sources makes each round replace the file with different content, so a mix
    // of old and new bytes is possible if the replacement is not done in one step.
    for (int i = 0; !done; ++i) ASSERT_TRUE(create_thumbnail(home.root() / (i % 2 ? "a.png" : "b.png"), "same"));
  });
  int partial = 0;
  for (int i = 0; i < 2000; ++i) {
    // A failed read becomes an empty string, which lacks the JPEG start and end markers and so
    // counts as partial: a moment in which the file is absent fails the test as well.
    auto bytes = read_file(*second).value_or("");
    if (!bytes.starts_with("\xff\xd8") || !bytes.ends_with("\xff\xd9")) ++partial;
  }
  // Must come before the wait, because the maker loops until it sees the flag.
  done = true;
  testing::get_within(maker, "the last thumbnail made");
  EXPECT_EQ(partial, 0);
}

TEST(CreateThumbnail, UnreadableSourcesFailAsImageErrors) {
  TempDataHome home;
  auto text = home.root() / "notes.png";
  ASSERT_TRUE(write_file(text, "not an image at all"));
  auto truncated = home.root() / "cut.png";
  write_test_image(truncated, 300, 300);
  // A PNG's signature and header chunk take 33 bytes, so 40 bytes keep the declared size but none
  // of the image data: the header can be read and the failure comes later.
  std::filesystem::resize_file(truncated, 40);

  // The last source is a folder, which exists but holds no image.
  for (const auto& source : {home.root() / "missing.png", text, truncated, home.root()}) {
    auto result = create_thumbnail(source, "bad");
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().kind(), ErrorKind::Image) << source;
    EXPECT_TRUE(result.error().display().starts_with("Image error: ")) << result.error().display();
  }
}

// A FIFO would block the decoder for ever and /dev/zero keep it busy for ever:
// only regular files are handed to it, and nothing else is ever opened.
TEST(CreateThumbnail, OnlyRegularFilesAreDecoded) {
  TempDataHome home;
  testing::UnblockingFifo fifo(home.root() / "pipe.png");
  for (const std::filesystem::path& source : {fifo.path(), std::filesystem::path("/dev/zero")}) {
    auto result = create_thumbnail(source, "odd");
    ASSERT_FALSE(result.has_value()) << source;
    // The exact message shows that the file type was the reason for the refusal, not a decoder
    // that tried the source and failed.
    EXPECT_EQ(result.error().display(), "Image error: not a regular file: " + source.string());
  }
  EXPECT_FALSE(fifo.was_opened());
}

// Only the common raster decoders run: SVG, PDF, PPM, CSV and matrix files are
// not images the program makes thumbnails of, and their decoders are not meant
// for files from outside.
TEST(CreateThumbnail, RefusesFormatsOutsideTheCommonRasterOnes) {
  TempDataHome home;
  struct Case {
    const char* name;
    std::string content;
  };
  // Some of these carry a .png name over other content, so a check of the extension alone would
  // let them through.
  const Case cases[] = {
      {"vector.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" )"
                     R"(height="64" fill="red"/></svg>)"},
      {"portable.png", "P3\n2 2\n255\n255 0 0 0 255 0 0 0 255 255 255 255\n"},
      {"values.csv", "1 2\n3 4\n"},
      {"numbers.mat", "2 2\n1 2\n3 4\n"},
      {"document.pdf",
       "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]"
       "/Count 1>>endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 64 64]>>endobj\n"
       "trailer<</Root 1 0 R>>\n%%EOF\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(home.root() / c.name, c.content));
    auto result = create_thumbnail(home.root() / c.name, "x");
    EXPECT_FALSE(result.has_value()) << c.name;
    // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
    if (!result) EXPECT_EQ(result.error().kind(), ErrorKind::Image) << c.name;
  }
}

TEST(CreateThumbnail, RefusesImagesAboveThePixelLimit) {
  TempDataHome home;
  auto bomb = home.root() / "bomb.png";
  // 20000 x 20000 is 400000000 pixels, above the limit of 268435456. The size is what the file
  // declares, so the refusal has to come before any pixels are decoded.
  ASSERT_TRUE(write_file(bomb, testing::png_declaring_size(20000, 20000)));
  auto result = create_thumbnail(bomb, "bomb");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Image error: the image is 20000 x 20000 pixels, more than the limit of 268435456 pixels");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "thumbnails" / "bomb_thumb.jpg"));
}

// The threads of the process while many thumbnails are made at once: the
// callers' own, and a bounded number doing the decoding however many call.
TEST(CreateThumbnail, ABurstOfCallsUsesABoundedNumberOfThreads) {
  TempDataHome home;
  auto source = home.root() / "big.png";
  write_test_image(source, 3000, 2000);
  // Reads the kernel's count for the whole process. stoi skips the blanks after the eight
  // characters of "Threads:"; 0 means that the line was not found.
  auto threads_now = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return 0;
  };
  ASSERT_TRUE(create_thumbnail(source, "warm"));  // the library's own start-up threads
  const int before = threads_now();

  constexpr int kCalls = 40;
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  // Only this thread writes the peak, so a separate load and store lose nothing. Sampling once a
  // millisecond can miss a short spike, so the peak is a lower bound.
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), threads_now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> made{0};
  std::vector<std::future<void>> callers;
  for (int i = 0; i < kCalls; ++i) {
    // The async policy gives each call a thread of its own; the default policy could defer calls
    // and run them one after another, with no burst to measure.
    callers.push_back(std::async(std::launch::async, [&, i] {
      if (create_thumbnail(source, "burst-" + std::to_string(i))) made.fetch_add(1);
    }));
  }
  for (auto& caller : callers) testing::get_within(caller, "a thumbnail of the burst");
  // The sampler stops only after the last caller has finished, and is joined before the peak is
  // judged.
  done.store(true);
  sampler.join();
  EXPECT_EQ(made.load(), kCalls);
  // Besides the callers and the sampler, at most kMaxConcurrentDecodes
  // pipelines with their helper threads, and a few of the library's own.
  EXPECT_LE(peak.load() - before - kCalls - 1, 24) << "peak " << peak.load() << ", before " << before;
}

TEST(CreateThumbnail, FailsWhenTheThumbnailsDirectoryCannotBeMade) {
  TempDataHome home;
  write_test_image(home.root() / "a.png", 10, 10);
  std::filesystem::create_directories(home.data_dir());
  // An ordinary file occupies the folder's name, so the folder cannot be created even by root,
  // whom read-only modes would not stop. The source is a good image, hence an Io error and not an
  // Image one.
  ASSERT_TRUE(write_file(home.data_dir() / "thumbnails", "a file where the directory should be"));

  auto result = create_thumbnail(home.root() / "a.png", "id");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::storage
