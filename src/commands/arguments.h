#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace pixorra::commands {

// The arguments of one call: a JSON object keyed by camelCase names, or a raw
// byte payload from which no argument can be read.
struct Payload {
  std::optional<json::Json> object;  // none: the call carried bytes

  static Payload from_json(json::Json value) { return Payload{std::move(value)}; }
  static Payload bytes() { return Payload{std::nullopt}; }
};

// "invalid args `key` for command `name`: reason", the one text a call is rejected
// with when an argument cannot be read.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Reads argument `key` of `command` as T. A std::optional T is an optional
// argument: missing or null gives none. Failure answers the framed reason.
template <typename T>
json::ReadResult<T> read_argument(const Payload& payload, std::string_view command, std::string_view key) {
  auto framed = [&](std::string reason) { return std::unexpected(invalid_args_text(command, key, reason)); };
  if (!payload.object) {
    return framed("command " + std::string(command) + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  const json::Json* member = json::find_last_member(*payload.object, key);
  if (member == nullptr) {
    if constexpr (json::IsOptional<T>::value) {
      return T{};
    } else {
      return framed("command " + std::string(command) + " missing required key " + std::string(key));
    }
  }
  auto value = json::read_value<T>(*member);
  if (!value) return framed(std::move(value).error());
  return std::move(*value);
}

}  // namespace pixorra::commands
