#include "error/app_error.h"

#include <nlohmann/json.hpp>

#include "error/debug_literal.h"

namespace pixorra {
namespace {

std::string debug_or_quoted(std::string debug, const std::string& message) {
  return debug.empty() ? debug_literal(message) : std::move(debug);
}

}  // namespace

AppError AppError::database(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Database, std::move(message), std::move(d)};
}
AppError AppError::http(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Http, std::move(message), std::move(d)};
}
AppError AppError::io(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Io, std::move(message), std::move(d)};
}
AppError AppError::json(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Json, std::move(message), std::move(d)};
}
AppError AppError::image(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Image, std::move(message), std::move(d)};
}
AppError AppError::zip(std::string message, std::string debug) {
  auto d = debug_or_quoted(std::move(debug), message);
  return {ErrorKind::Zip, std::move(message), std::move(d)};
}
AppError AppError::not_configured(std::string text) {
  return {ErrorKind::NotConfigured, std::move(text), {}};
}
AppError AppError::not_authenticated(std::string text) {
  return {ErrorKind::NotAuthenticated, std::move(text), {}};
}
AppError AppError::api(std::string text) {
  return {ErrorKind::Api, std::move(text), {}};
}
AppError AppError::other(std::string text) {
  return {ErrorKind::Other, std::move(text), {}};
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Database: return "Database";
    case ErrorKind::Http: return "Http";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Image: return "Image";
    case ErrorKind::Zip: return "Zip";
    case ErrorKind::NotConfigured: return "NotConfigured";
    case ErrorKind::NotAuthenticated: return "NotAuthenticated";
    case ErrorKind::Api: return "Api";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

std::string AppError::display() const {
  switch (kind_) {
    case ErrorKind::Database: return "Database error: " + message_;
    case ErrorKind::Http: return "HTTP error: " + message_;
    case ErrorKind::Io: return "IO error: " + message_;
    case ErrorKind::Json: return "JSON error: " + message_;
    case ErrorKind::Image: return "Image error: " + message_;
    case ErrorKind::Zip: return "Zip error: " + message_;
    case ErrorKind::NotConfigured: return "Not configured: " + message_;
    case ErrorKind::NotAuthenticated: return "Not authenticated: " + message_;
    case ErrorKind::Api: return "API error: " + message_;
    case ErrorKind::Other: return message_;
  }
  return message_;
}

std::string AppError::to_json() const {
  // Replace rather than throw: a wrapped library text may hold invalid UTF-8.
  return nlohmann::json(display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string AppError::debug() const {
  std::string payload;
  switch (kind_) {
    case ErrorKind::NotConfigured:
    case ErrorKind::NotAuthenticated:
    case ErrorKind::Api:
    case ErrorKind::Other: payload = debug_literal(message_); break;
    default: payload = debug_;
  }
  return std::string(kind_name(kind_)) + "(" + payload + ")";
}

}  // namespace pixorra
