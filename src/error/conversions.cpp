#include "error/conversions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pixorra {

AppError io_error(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    auto message = code.message();
    return AppError::io(fmt::format("{} (os error {})", message, code.value()),
                        fmt::format("Os {{ code: {}, message: {:?} }}", code.value(), message));
  }
  return AppError::io(code.message());
}

AppError io_error_from_errno(int error_number) {
  return io_error(std::error_code(error_number, std::system_category()));
}

AppError io_error(const std::filesystem::filesystem_error& error) {
  auto wrapped = io_error(error.code());
  std::string where;
  if (!error.path1().empty()) where = error.path1().string();
  if (where.empty()) return wrapped;
  return AppError::io(wrapped.message() + ": " + where);
}

AppError json_error(const nlohmann::json::exception& error) {
  return AppError::json(error.what());
}

}  // namespace pixorra
