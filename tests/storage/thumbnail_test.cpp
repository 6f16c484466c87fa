#include "storage/thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/file_io.h"
#include "support/temp_data_home.h"
#include "support/test_images.h"

namespace pixorra::storage {
namespace {

using testing::read_image_info;
using testing::TempDataHome;
using testing::write_test_image;

struct SizeCase {
  PixelSize source;
  PixelSize expected;
};

class ThumbnailSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, FitsTheTruncatedBox) {
  EXPECT_EQ(thumbnail_size(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSizeTest,
                         ::testing::Values(SizeCase{{1000, 333},
                                                    {318, 106}},  // short side truncated, long side comes out short
                                           SizeCase{{333, 1000}, {106, 318}}, SizeCase{{640, 640}, {320, 320}},
                                           SizeCase{{320, 320}, {320, 320}},  // already the box: unchanged
                                           SizeCase{{100, 50}, {320, 160}},   // enlarged
                                           SizeCase{{1, 1}, {320, 320}}, SizeCase{{3000, 2000}, {320, 213}},
                                           // So thin that the box's short side truncates to 0: one pixel is kept.
                                           SizeCase{{4000, 1}, {320, 1}}, SizeCase{{2, 2000}, {1, 320}}));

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
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(CreateThumbnail, ChoosesTheDecoderByContent) {
  TempDataHome home;
  auto source = home.root() / "really_a_png.jpg";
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
  EXPECT_EQ(read_image_info(*second).height, 160);
  EXPECT_EQ(std::filesystem::status(*second).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Made again while it is read: a reader always finds a whole JPEG.
  std::atomic<bool> done{false};
  std::thread maker([&] {
    for (int i = 0; !done; ++i) ASSERT_TRUE(create_thumbnail(home.root() / (i % 2 ? "a.png" : "b.png"), "same"));
  });
  int partial = 0;
  for (int i = 0; i < 2000; ++i) {
    auto bytes = read_file(*second).value_or("");
    if (!bytes.starts_with("\xff\xd8") || !bytes.ends_with("\xff\xd9")) ++partial;
  }
  done = true;
  maker.join();
  EXPECT_EQ(partial, 0);
}

TEST(CreateThumbnail, UnreadableSourcesFailAsImageErrors) {
  TempDataHome home;
  auto text = home.root() / "notes.png";
  ASSERT_TRUE(write_file(text, "not an image at all"));
  auto truncated = home.root() / "cut.png";
  write_test_image(truncated, 300, 300);
  std::filesystem::resize_file(truncated, 40);

  for (const auto& source : {home.root() / "missing.png", text, truncated, home.root()}) {
    auto result = create_thumbnail(source, "bad");
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().kind(), ErrorKind::Image) << source;
    EXPECT_TRUE(result.error().display().starts_with("Image error: ")) << result.error().display();
  }
}

TEST(CreateThumbnail, FailsWhenTheThumbnailsDirectoryCannotBeMade) {
  TempDataHome home;
  write_test_image(home.root() / "a.png", 10, 10);
  std::filesystem::create_directories(home.data_dir());
  ASSERT_TRUE(write_file(home.data_dir() / "thumbnails", "a file where the directory should be"));

  auto result = create_thumbnail(home.root() / "a.png", "id");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::storage
