#include "ffmpeg/file_arguments.h"

#include <gtest/gtest.h>

#include "ffmpeg/process.h"
#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

TEST(PathArgument, MakesRelativePathsAbsoluteSoTheyCannotBeOptionsOrProtocols) {
  const fs::path cwd = fs::current_path();
  for (const char* path : {"-i", "http://example.com/x.mp4", "file:secret", "clip.mp4"}) {
    auto arg = path_argument(path);
    ASSERT_TRUE(arg) << path;
    EXPECT_EQ(*arg, (cwd / path).string());
  }
  EXPECT_EQ(path_argument("/abs/clip.mp4").value(), "/abs/clip.mp4");
}

TEST(PathArgument, RefusesLineBreaksAndNul) {
  for (const std::string path :
       {std::string("a\nb.mp4"), std::string("a\rb.mp4"), std::string("a\0b.mp4", 7), std::string()}) {
    auto arg = path_argument(path);
    ASSERT_FALSE(arg);
    EXPECT_EQ(arg.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(arg.error().display().starts_with("Invalid path")) << arg.error().display();
  }
}

// The rule must match the installed ffmpeg: for each name, whether its image
// reader claims the file when nothing tells it otherwise.
TEST(ReadAsImagePattern, AgreesWithFfmpegsImageReader) {
  const fs::path dir = testing::fresh_dir("patterns");
  testing::make_image(dir / "image.png", "red");
  const std::string png = testing::read_file(dir / "image.png");
  const char* names[] = {"a%d.png", "a%03d.jpg", "A%d.JPG",  "a%*.png",   "a%[1].png",  "a*.png",
                         "a?.webp", "a{x}.tif",  "a[1].png", "50%.png",   "a%%.png",    "a%d%d.png",
                         "a%x.png", "a%.png",    "a%D.png",  "a%05%.png", "a%d.mp4",    "a%d.gif",
                         "a%d.qoi", "a%d.y",     "a%d",      "plain.png", "a%d.png.txt"};
  for (const char* name : names) {
    testing::write_file(dir / name, png);
    auto run = run_process("ffmpeg", {"-hide_banner", "-nostdin", "-i", (dir / name).string()});
    ASSERT_TRUE(run) << run.error().display();
    const bool claimed = run->standard_error.find("image2 @") != std::string::npos ||
                         run->standard_error.find("Input #0, image2,") != std::string::npos;
    EXPECT_EQ(read_as_image_pattern((dir / name).string()), claimed) << name << "\n" << run->standard_error;
    fs::remove(dir / name);
  }
}

TEST(InputArguments, PatternNamesAreReadAsTheOneFile) {
  EXPECT_EQ(input_arguments("/media/clip.mp4").value(), (std::vector<std::string>{"-i", "/media/clip.mp4"}));
  EXPECT_EQ(input_arguments("/media/50%.png").value(), (std::vector<std::string>{"-i", "/media/50%.png"}));
  EXPECT_EQ(input_arguments("/media/meme%d.png").value(),
            (std::vector<std::string>{"-f", "image2", "-pattern_type", "none", "-i", "/media/meme%d.png"}));
  EXPECT_FALSE(input_arguments(std::string("a\0.png", 6)));
}

TEST(ImageOutputArguments, APercentSignIsWrittenLiterally) {
  EXPECT_EQ(image_output_arguments("/data/id_thumb.jpg").value(), (std::vector<std::string>{"/data/id_thumb.jpg"}));
  EXPECT_EQ(image_output_arguments("/data%d/id.png").value(),
            (std::vector<std::string>{"-update", "1", "/data%d/id.png"}));
}

}  // namespace
}  // namespace pixorra::ffmpeg
