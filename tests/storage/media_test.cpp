/*
 * Covers the media side of storage: creating its directories from several threads, copying images
 * as thumbnails, copying a file onto itself, choosing a MIME type and building data URLs. Cases
 * that touch the data directory use a temporary data home, so the paths the code derives fall
 * inside it.
 */
#include "storage/media.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

using testing::TempDataHome;

TEST(DataDirConcurrency, SeveralThreadsCreatingTheDirectoriesAtOnceSucceed) {
  TempDataHome home;
  std::vector<std::future<void>> threads;
  // Ints rather than bools: vector<bool> packs its elements into shared bytes, so threads setting
  // neighbouring ones would race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    // The async policy forces real threads; the default one may defer the calls and run them one
    // after another.
    threads.push_back(std::async(std::launch::async,
                                 [&ok, i] { ok[i] = vault_media_dir().has_value() && thumbnails_dir().has_value(); }));
  }
  for (auto& t : threads) testing::get_within(t, "a thread's directories");
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(CopyImageAsThumbnail, KeepsTheSourceExtensionAndBytes) {
  TempDataHome home;
  struct Case {
    std::string source;
    std::string expected;
  };
  // The extension is kept with its case. A name without one, a leading dot alone, or extension
  // bytes that are not valid UTF-8 give "jpg".
  for (const auto& c :
       {Case{"still.PNG", "v1_thumb.PNG"}, Case{"still.webp", "v1_thumb.webp"}, Case{"no_extension", "v1_thumb.jpg"},
        Case{".hidden", "v1_thumb.jpg"}, Case{std::string("bad\xff.") + "\xfe\xfd", "v1_thumb.jpg"}}) {
    auto source = home.root() / c.source;
    // The content is no image, so a copy that tried to decode or re-encode it would fail or change
    // the bytes.
    ASSERT_TRUE(write_file(source, "not decoded \x01\x02"));
    auto copy = copy_image_as_thumbnail(source, "v1");
    ASSERT_TRUE(copy.has_value()) << c.source << ": " << copy.error().display();
    EXPECT_EQ(*copy, home.data_dir() / "thumbnails" / c.expected);
    EXPECT_EQ(read_file(*copy).value(), "not decoded \x01\x02");
  }
}

TEST(CopyImageAsThumbnail, MissingSourceIsAnIoError) {
  TempDataHome home;
  auto result = copy_image_as_thumbnail(home.root() / "gone.png", "v1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

TEST(CopyFileContent, CopyOntoItselfKeepsTheContent) {
  TempDataHome home;
  auto file = home.root() / "self.png";
  ASSERT_TRUE(write_file(file, "precious"));
  std::filesystem::create_symlink(file, home.root() / "link.png");
  std::filesystem::create_hard_link(file, home.root() / "hard.png");

  // Four ways to name the same file, so comparing path texts would not notice them all. Truncating
  // the target before reading the source would empty both.
  for (const auto& target :
       {file, home.root() / "link.png", home.root() / "hard.png", home.root() / "." / "self.png"}) {
    ASSERT_TRUE(copy_file_content(file, target)) << target;
    EXPECT_EQ(read_file(file).value(), "precious") << target;
  }
}

TEST(MimeTypeForPath, LooksUpTheExtensionIgnoringCase) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // A leading dot starts a name, not an extension, so ".png" gets the fallback type, as does a dot
  // in a parent directory's name.
  for (const auto& c : {Case{"/a/b.png", "image/png"}, Case{"/a/B.PNG", "image/png"}, Case{"x.JpEg", "image/jpeg"},
                        Case{"clip.mp4", "video/mp4"}, Case{"x.webp", "image/webp"}, Case{"x.gif", "image/gif"},
                        Case{"x.mov", "video/quicktime"}, Case{"/a/noext", "application/octet-stream"},
                        Case{"x.unknownext", "application/octet-stream"}, Case{".png", "application/octet-stream"},
                        Case{"x.\xff", "application/octet-stream"}, Case{"dir.png/file", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for_path(c.path), c.expected) << c.path;
  }
}

// The cap is checked on the file's length before anything is read; a file of
// exactly the cap is taken whole (its URL is only measured).
TEST(FileAsDataUrl, TakesAFileOfExactlyTheCapAndRefusesOneByteMore) {
  testing::TempDir dir;
  const auto at_cap = dir.path() / "at-cap.png", above_cap = dir.path() / "above-cap.png";
  ASSERT_TRUE(write_file(at_cap, ""));
  // Extending the empty file fills it with zero bytes, so a file of this size needs no content
  // written.
  std::filesystem::resize_file(at_cap, kMaxDataUrlSourceBytes);
  ASSERT_TRUE(write_file(above_cap, ""));
  std::filesystem::resize_file(above_cap, kMaxDataUrlSourceBytes + 1);

  auto taken = file_as_data_url(at_cap);
  ASSERT_TRUE(taken) << taken.error().display();
  // Base64 turns each started group of 3 bytes into 4 characters, hence the rounding up before
  // multiplying: (67108864 + 2) / 3 = 22369622 groups, or 89478488 characters after the 22 of the
  // prefix.
  EXPECT_EQ(taken->size(), std::string("data:image/png;base64,").size() + (kMaxDataUrlSourceBytes + 2) / 3 * 4);
  // Three zero bytes encode as "AAAA", which shows that the file's content follows the prefix
  // directly.
  EXPECT_TRUE(taken->starts_with("data:image/png;base64,AAAA"));
  auto refused = file_as_data_url(above_cap);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "IO error: " + above_cap.string() + " is too large (67108865 bytes; the limit is 67108864 bytes)");
}

}  // namespace
}  // namespace pixorra::storage
