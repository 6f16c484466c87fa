#pragma once

#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "json/record.h"

namespace pixorra::commands {

// The first-run state: which credentials are stored and whether X is connected.
struct SetupStatus {
  bool has_xai_key = false;
  bool has_x_credentials = false;  // a client id; the secret is not considered
  bool x_connected = false;
  std::optional<std::string> username;
  bool onboarding_complete = false;  // all three above
};

// The first-run and settings commands over the stored credentials and the X
// connection's stored tokens: "get_setup_status", "save_secrets",
// "get_secrets_masked", "get_secrets_debug", "get_x_auth_status",
// "disconnect_x_account".
void register_setup_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands

namespace pixorra::json {

template <>
struct RecordTraits<commands::SetupStatus> {
  using T = commands::SetupStatus;
  static constexpr std::string_view name = "SetupStatus";
  static constexpr auto fields =
      std::make_tuple(field("hasXaiKey", &T::has_xai_key), field("hasXCredentials", &T::has_x_credentials),
                      field("xConnected", &T::x_connected), field("username", &T::username),
                      field("onboardingComplete", &T::onboarding_complete));
};

}  // namespace pixorra::json
