#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace pixorra {

// The kinds of failure, in the order the page and the debug form know them.
// The first six wrap a library's error; the last four carry a text of our own.
enum class ErrorKind {
  Database,
  Http,
  Io,
  Json,
  Image,
  Zip,
  NotConfigured,
  NotAuthenticated,
  Api,
  Other,
};

// The one error type of the back end. What crosses to the page is only the
// display text; the debug form appears only in start-up's fatal reports.
class AppError {
 public:
  // Wrapped library errors: `message` is the library's own text, `debug` its
  // debug form (defaults to the message quoted).
  static AppError database(std::string message, std::string debug = {});
  static AppError http(std::string message, std::string debug = {});
  static AppError io(std::string message, std::string debug = {});
  static AppError json(std::string message, std::string debug = {});
  static AppError image(std::string message, std::string debug = {});
  static AppError zip(std::string message, std::string debug = {});
  // Texts of our own.
  static AppError not_configured(std::string text);
  static AppError not_authenticated(std::string text);
  static AppError api(std::string text);
  static AppError other(std::string text);

  ErrorKind kind() const { return kind_; }
  // The wrapped error's text or the program's own text, without the prefix.
  const std::string& message() const { return message_; }

  // "Database error: …", "Not configured: …", the bare text for Other.
  std::string display() const;
  // One JSON string holding the display text; the value a failed command rejects with.
  std::string to_json() const;
  // Variant name and payload in parentheses, e.g. Other("text") or Io(Os { … }).
  std::string debug() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorKind kind, std::string message, std::string debug)
      : kind_(kind), message_(std::move(message)), debug_(std::move(debug)) {}

  ErrorKind kind_;
  std::string message_;
  std::string debug_;
};

std::string_view kind_name(ErrorKind kind);

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure from a function that answers Result<T>.
inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected<AppError>(std::move(error));
}

}  // namespace pixorra

// Evaluates a Result expression; on failure returns its error from the enclosing
// function, otherwise yields the value (statement expression, as in SerenityOS' TRY).
#define TRY(expression)                                                                         \
  ({                                                                                            \
    auto&& _pixorra_try = (expression);                                                         \
    if (!_pixorra_try.has_value()) return ::std::unexpected(::std::move(_pixorra_try).error()); \
    ::std::move(_pixorra_try).value();                                                          \
  })
