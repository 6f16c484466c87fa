#include "x_api/auth_status.h"

#include "storage/secrets.h"

namespace pixorra::x_api::oauth {

Result<AuthStatus> get_auth_status() {
  auto tokens = TRY(storage::secrets::load_x_tokens());
  if (!tokens) return AuthStatus{};
  return AuthStatus{true, std::move(tokens->username), std::move(tokens->user_id)};
}

}  // namespace pixorra::x_api::oauth
