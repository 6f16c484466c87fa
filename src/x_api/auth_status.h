#pragma once

#include <optional>
#include <string>

#include "error/app_error.h"
#include "json/record.h"

namespace pixorra::x_api::oauth {

// Whether an X account is connected, from the stored tokens alone.
struct AuthStatus {
  bool connected = false;
  std::optional<std::string> username;
  std::optional<std::string> user_id;
};

// Reads the stored tokens without contacting X; expired tokens still count as
// connected. A read failure of the secrets store is passed on.
Result<AuthStatus> get_auth_status();

}  // namespace pixorra::x_api::oauth

namespace pixorra::json {

template <>
struct RecordTraits<x_api::oauth::AuthStatus> {
  using T = x_api::oauth::AuthStatus;
  static constexpr std::string_view name = "AuthStatus";
  static constexpr auto fields =
      std::make_tuple(field("connected", &T::connected), field("username", &T::username), field("userId", &T::user_id));
};

}  // namespace pixorra::json
