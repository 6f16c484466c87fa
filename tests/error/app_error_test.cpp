#include "error/app_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "error/conversions.h"

namespace pixorra {
namespace {

struct DisplayCase {
  AppError error;
  std::string display;
  std::string debug;
};

TEST(AppError, DisplayAndDebugFormsPerVariant) {
  const DisplayCase cases[] = {
      {AppError::database("no such table: x"), "Database error: no such table: x", R"(Database("no such table: x"))"},
      {AppError::http("connect failed"), "HTTP error: connect failed", R"(Http("connect failed"))"},
      {AppError::io("denied", "Os { code: 13 }"), "IO error: denied", "Io(Os { code: 13 })"},
      {AppError::json("bad"), "JSON error: bad", R"(Json("bad"))"},
      {AppError::image("decode"), "Image error: decode", R"(Image("decode"))"},
      {AppError::zip("crc"), "Zip error: crc", R"(Zip("crc"))"},
      {AppError::not_configured("xAI API key not set"), "Not configured: xAI API key not set",
       R"(NotConfigured("xAI API key not set"))"},
      {AppError::not_authenticated("X account not connected"), "Not authenticated: X account not connected",
       R"(NotAuthenticated("X account not connected"))"},
      {AppError::api("Tweet post failed: {}"), "API error: Tweet post failed: {}", R"(Api("Tweet post failed: {}"))"},
      {AppError::other("Failed to save xAI API key"), "Failed to save xAI API key",
       R"(Other("Failed to save xAI API key"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AppError, JsonFormIsOneStringOfTheDisplayText) {
  EXPECT_EQ(AppError::other("Failed to save xAI API key").to_json(), R"("Failed to save xAI API key")");
  EXPECT_EQ(AppError::not_configured("xAI API key not set").to_json(), R"("Not configured: xAI API key not set")");
  // Quotes and line breaks stay in the display text and are escaped in JSON.
  auto error = AppError::api("say \"hi\"\nnext");
  EXPECT_EQ(error.display(), "API error: say \"hi\"\nnext");
  EXPECT_EQ(error.to_json(), R"("API error: say \"hi\"\nnext")");
  EXPECT_EQ(error.debug(), R"(Api("say \"hi\"\nnext"))");
}

TEST(AppError, JsonFormNeverFailsOnInvalidUtf8) {
  auto error = AppError::io("bad \xff byte");
  EXPECT_EQ(error.to_json(), "\"IO error: bad \xEF\xBF\xBD byte\"");
}

TEST(AppError, OperatingSystemErrorsBecomeIo) {
  auto error = io_error_from_errno(ENOENT);
  EXPECT_EQ(error.kind(), ErrorKind::Io);
  EXPECT_EQ(error.display(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(error.debug(), R"(Io(Os { code: 2, message: "No such file or directory" }))");

  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent/pixorra", ec);
  EXPECT_EQ(io_error(ec).kind(), ErrorKind::Io);
}

TEST(AppError, JsonLibraryErrorsBecomeJson) {
  try {
    auto parsed = nlohmann::json::parse("{");
    (void)parsed;
    FAIL() << "parse should throw";
  } catch (const nlohmann::json::exception& ex) {
    auto error = json_error(ex);
    EXPECT_EQ(error.kind(), ErrorKind::Json);
    EXPECT_TRUE(error.display().starts_with("JSON error: [json.exception.parse_error"));
  }
}

Result<int> half(int n) {
  if (n % 2 != 0) return fail(AppError::other("odd"));
  return n / 2;
}

Result<int> quarter(int n) {
  int h = TRY(half(n));
  return TRY(half(h));
}

TEST(AppError, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
  EXPECT_EQ(quarter(3).error().display(), "odd");
}

}  // namespace
}  // namespace pixorra
