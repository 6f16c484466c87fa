#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/app_context.h"
#include "platform/asset_digest.h"
#include "platform/embedded_assets.h"

namespace pixorra::platform {
namespace {

std::vector<unsigned char> brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small page: a document shell with two inline scripts, a sub-page, a folder
// index, one script and one stylesheet.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = {
        {"/index.html", "<html><script>a()</script><script type=module src=/x.js></script><script> b() </script>"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/_app/start.js", "export const x = 1;"},
        {"/_app/style.css", "body{}"},
        {"/_app/version.json", "{\"version\":\"1\"}"}};
    for (const auto& [path, bytes] : plain_) packed_.emplace_back(path, brotli(bytes));
    for (const auto& [path, bytes] : packed_) files_.push_back({path, bytes.data(), bytes.size()});
    set_ = EmbeddedAssetSet{files_, script_hashes_, inline_};
  }

  std::map<std::string, std::string> plain_;
  std::vector<std::pair<std::string, std::vector<unsigned char>>> packed_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> script_hashes_{"'sha256-script'"};
  std::vector<std::string_view> index_inline_{"'sha256-one'", "'sha256-two'"};
  std::vector<InlineScriptHashes> inline_{{"/index.html", index_inline_}};
  EmbeddedAssetSet set_;
};

TEST_F(AssetTableTest, ResolvesInLookupOrder) {
  AssetTable table(set_);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/_app/start.js", "/_app/start.js"},
      {"/_app/st%61rt.js", "/_app/start.js"},
      {"/no/such/file.js", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(table.resolve(request), key) << request;
}

TEST_F(AssetTableTest, ServesPlainBytesWithTypeAndHtmlHashSources) {
  AssetTable table(set_);
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"/index.html", "text/html"},      {"/_app/start.js", "text/javascript"},
      {"/_app/style.css", "text/css"},   {"/_app/version.json", "application/json"},
      {"/docs/index.html", "text/html"},
  };
  for (const auto& [key, type] : cases) {
    auto served = table.serve(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->bytes, plain_[key]) << key;
    EXPECT_EQ(served->content_type, type) << key;
  }
  // Every HTML answer carries all script hashes; only index.html its inline ones.
  EXPECT_EQ(table.serve("/").value().script_hash_sources,
            (std::vector<std::string>{"'sha256-script'", "'sha256-one'", "'sha256-two'"}));
  EXPECT_EQ(table.serve("/docs/").value().script_hash_sources, (std::vector<std::string>{"'sha256-script'"}));
  EXPECT_TRUE(table.serve("/_app/start.js").value().script_hash_sources.empty());
}

TEST_F(AssetTableTest, CorruptOrMissingDocumentShellIsAnError) {
  std::vector<unsigned char> garbage = {0x1b, 0xff, 0x00, 0x12};
  std::vector<EmbeddedFile> broken{{"/index.html", garbage.data(), garbage.size()}};
  EmbeddedAssetSet corrupt{broken, {}, {}};
  EXPECT_FALSE(AssetTable(corrupt).serve("/"));

  std::vector<EmbeddedFile> no_index{files_[0]};
  no_index[0].path = "/other.html";
  EmbeddedAssetSet without_shell{no_index, {}, {}};
  EXPECT_EQ(AssetTable(without_shell).resolve("/"), "");
  EXPECT_FALSE(AssetTable(without_shell).serve("/"));
  EXPECT_FALSE(build_context(without_shell, http::ServiceOrigins{}));
  EXPECT_TRUE(build_context(set_, http::ServiceOrigins{}));
}

TEST(AssetDigest, HashSourceIsSha256Base64InQuotes) {
  EXPECT_EQ(sha256_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_hash_source("alert(1)").size(), 53u);
}

TEST(AssetDigest, InlineScriptTextsKeepExactContentInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<script>one()</script><p></p><script>\n  two()\n</script>", {"one()", "\n  two()\n"}},
      {"<script type=\"module\" src=\"/a.js\"></script><script>x</script>", {"x"}},
      {"<SCRIPT data-x='a>b'>y</SCRIPT>", {"y"}},
      {"<scripts>no</scripts><script-x>no</script-x>", {}},
      {"<script>unterminated", {}},
      {"<div style=\"display: contents\"><script>\n\t{ boot() }\n</script></div>", {"\n\t{ boot() }\n"}},
  };
  for (const auto& [html, expected] : cases) {
    auto texts = inline_script_texts(html);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), expected) << html;
  }
}

// The build step's tables agree with the files compiled into this executable.
TEST(EmbeddedPage, BuildStepHashesMatchTheEmbeddedFiles) {
  const auto& set = embedded_page_assets();
  AssetTable table(set);
  ASSERT_EQ(table.resolve("/"), "/index.html");
  std::vector<std::string> scripts;
  std::vector<std::string_view> keys;
  for (const auto& file : set.files) keys.push_back(file.path);
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const auto& file : set.files) {
    auto plain = brotli_decompress({file.data, file.size});
    ASSERT_TRUE(plain) << file.path;
    if (file.path.ends_with(".js")) scripts.push_back(sha256_hash_source(*plain));
    if (file.path.ends_with(".html")) {
      std::vector<std::string> expected;
      for (auto text : inline_script_texts(*plain)) expected.push_back(sha256_hash_source(text));
      std::vector<std::string> recorded;
      for (const auto& entry : set.inline_script_hashes) {
        if (entry.path == file.path) recorded.assign(entry.hash_sources.begin(), entry.hash_sources.end());
      }
      EXPECT_EQ(recorded, expected) << file.path;
    }
  }
  EXPECT_EQ(std::vector<std::string>(set.script_hash_sources.begin(), set.script_hash_sources.end()), scripts);
  auto index = table.serve("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("<title>Pixorra</title>"), std::string::npos);
}

}  // namespace
}  // namespace pixorra::platform
