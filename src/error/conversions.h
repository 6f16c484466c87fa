#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "error/app_error.h"

// Conversions of the operating system's and the JSON library's errors into their
// AppError variants. Modules that wrap another library keep its conversion beside
// their own code (SQLite in db, libcurl in http, libarchive in backup, libvips in
// thumbnails).
namespace pixorra {

// An operating-system error: "No such file or directory (os error 2)".
AppError io_error(const std::error_code& code);
AppError io_error_from_errno(int error_number);
AppError io_error(const std::filesystem::filesystem_error& error);

// A JSON reader or writer error, with the library's message.
AppError json_error(const nlohmann::json::exception& error);

}  // namespace pixorra
