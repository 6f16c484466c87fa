#include "brand/brand_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "storage/data_dir.h"
#include "support/bounded_wait.h"
#include "support/media_fixtures.h"
#include "support/unblocking_fifo.h"

namespace pixorra::brand {
namespace {

namespace fs = std::filesystem;

fs::path kit_file() {
  return storage::app_data_dir().value() / "brand_kit.json";
}

constexpr const char* kDefaultText = R"({
  "name": "My Brand",
  "primaryColor": "#1e3a8a",
  "accentColor": "#dc2626",
  "watermarkPath": null,
  "showWatermark": false,
  "topFontSize": 48,
  "bottomFontSize": 42
})";

TEST(BrandKitFile, FirstLoadStoresTheDefaultKitIndented) {
  ASSERT_FALSE(fs::exists(kit_file()));
  auto kit = load_brand_kit();
  ASSERT_TRUE(kit) << kit.error().display();
  EXPECT_EQ(*kit, BrandKit{});
  EXPECT_EQ(testing::read_file(kit_file()), kDefaultText);
}

TEST(BrandKitFile, SaveThenLoadGivesTheSameKit) {
  BrandKit kit{"Ünïcode \"brand\"", "#000000", "not a colour", "/x/watermark_1.png", true, 0, 4294967295u};
  ASSERT_TRUE(save_brand_kit(kit));
  EXPECT_EQ(load_brand_kit().value(), kit);
  // Loading never rewrites what it read.
  const std::string stored = testing::read_file(kit_file());
  ASSERT_TRUE(load_brand_kit());
  EXPECT_EQ(testing::read_file(kit_file()), stored);
}

// A save replaces the file whole: a load running at the same time sees the
// old kit or the new one, never a part of either.
TEST(BrandKitFile, LoadsDuringSavesAlwaysReadAWholeKit) {
  const BrandKit small{"A", "#000000", "#ffffff", std::nullopt, false, 1, 2};
  const BrandKit large{std::string(4000, 'B'), "#111111", "#eeeeee", "/x/watermark_2.png", true, 3, 4};
  ASSERT_TRUE(save_brand_kit(small));
  std::atomic<bool> done{false};
  auto saver = std::async(std::launch::async, [&] {
    for (int i = 0; !done; ++i) ASSERT_TRUE(save_brand_kit(i % 2 == 0 ? large : small));
  });
  int failed = 0;
  std::string first_failure;
  for (int i = 0; i < 3000; ++i) {
    auto kit = load_brand_kit();
    if (!kit || (*kit != small && *kit != large)) {
      if (failed++ == 0) first_failure = kit ? "a kit that was never saved" : kit.error().display();
    }
  }
  done = true;
  testing::get_within(saver, "the saver's last save");
  EXPECT_EQ(failed, 0) << first_failure;
}

TEST(BrandKitFile, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: loads
  };
  const std::string six = R"("name":"N","primaryColor":"#111111","accentColor":"#222222","showWatermark":true,)"
                          R"("topFontSize":1,"bottomFontSize":2)";
  const Case cases[] = {
      {"no watermarkPath", "{" + six + "}", ""},
      {"unknown key skipped", "{" + six + R"(,"extra":{"deep":[1,2]}})", ""},
      {"array form", R"(["N","#111111","#222222",null,true,1,2])", ""},
      {"missing name",
       R"({"primaryColor":"#1","accentColor":"#2","showWatermark":true,"topFontSize":1,"bottomFontSize":2})",
       "Invalid brand kit: missing field `name`"},
      {"negative size",
       R"({"name":"N","primaryColor":"#1","accentColor":"#2","showWatermark":true,"topFontSize":-1,"bottomFontSize":2})",
       "Invalid brand kit: invalid value: integer `-1`, expected u32"},
      {"repeated key", "{" + six + R"(,"name":"M"})", "Invalid brand kit: duplicate field `name`"},
      {"boolean as text",
       R"({"name":"N","primaryColor":"#1","accentColor":"#2","showWatermark":"yes","topFontSize":1,"bottomFontSize":2})",
       "Invalid brand kit: invalid type: string \"yes\", expected a boolean"},
      {"short array", R"(["N"])", "Invalid brand kit: invalid length 1, expected struct BrandKit with 7 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(kit_file(), c.text);
    auto kit = load_brand_kit();
    if (c.error.empty()) {
      ASSERT_TRUE(kit) << kit.error().display();
      EXPECT_EQ(kit->name, "N");
      EXPECT_FALSE(kit->watermark_path);
      EXPECT_EQ(kit->bottom_font_size, 2u);
    } else {
      EXPECT_EQ(testing::error_text(kit), c.error);
      EXPECT_EQ(testing::read_file(kit_file()), c.text) << "a bad file is left as it was";
    }
  }
}

TEST(BrandKitFile, UnparsableAndUnreadableFilesFailAndStay) {
  testing::write_file(kit_file(), "{not json");
  auto kit = load_brand_kit();
  ASSERT_FALSE(kit);
  EXPECT_TRUE(kit.error().display().starts_with("Invalid brand kit: ")) << kit.error().display();
  EXPECT_EQ(testing::read_file(kit_file()), "{not json");

  fs::remove(kit_file());
  fs::create_directory(kit_file());  // exists, but cannot be read as a file
  kit = load_brand_kit();
  ASSERT_FALSE(kit);
  EXPECT_EQ(kit.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(kit_file()));
  EXPECT_EQ(save_brand_kit(BrandKit{}).error().kind(), ErrorKind::Io);
}

// Reading the kit never waits on a pipe or reads a device without end: the
// quick reads that share its workers would wait behind it.
TEST(BrandKitFile, OnlyARegularFileIsRead) {
  testing::UnblockingFifo fifo(kit_file());
  auto kit = load_brand_kit();
  ASSERT_FALSE(kit);
  EXPECT_EQ(kit.error().display(), "IO error: not a regular file: " + kit_file().string());
  EXPECT_FALSE(fifo.was_opened());

  fs::remove(kit_file());
  fs::create_symlink("/dev/zero", kit_file());
  kit = load_brand_kit();
  ASSERT_FALSE(kit);
  EXPECT_EQ(kit.error().display(), "IO error: not a regular file: " + kit_file().string());
  EXPECT_TRUE(fs::is_symlink(kit_file()));
}

TEST(Watermark, CopiedUnderTheBrandFolderKeepingTheExtension) {
  fs::path dir = testing::fresh_dir("watermark");
  const std::pair<const char*, const char*> cases[] = {
      {"logo.PNG", "watermark_id1.PNG"}, {"logo", "watermark_id1.png"}, {"archive.tar.gz", "watermark_id1.gz"}};
  for (auto [source, copy] : cases) {
    testing::write_file(dir / source, std::string("bytes of ") + source);
    auto path = copy_watermark(dir / source, "id1");
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, storage::app_data_dir().value() / "brand" / copy);
    EXPECT_EQ(testing::read_file(*path), std::string("bytes of ") + source);
  }
  auto missing = copy_watermark(dir / "missing.png", "id2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(Watermark, OnlyARegularFileIsCopied) {
  fs::path dir = testing::fresh_dir("watermark-odd");
  testing::UnblockingFifo fifo(dir / "pipe.png");
  for (const fs::path& source : {fifo.path(), fs::path("/dev/zero"), dir}) {
    auto copy = copy_watermark(source, "odd");
    ASSERT_FALSE(copy) << source;
    EXPECT_EQ(copy.error().display(), "IO error: not a regular file: " + source.string());
  }
  EXPECT_FALSE(fifo.was_opened());
  EXPECT_FALSE(fs::exists(storage::app_data_dir().value() / "brand" / "watermark_odd.png"));
}

TEST(BrandedImagePath, IsTheIdInTheMediaFolder) {
  EXPECT_EQ(branded_image_path("abc").value(), storage::vault_media_dir().value() / "abc_branded.png");
}

}  // namespace
}  // namespace pixorra::brand
