#include "grok/xai_key.h"

#include "storage/secrets.h"

namespace pixorra::grok {

Result<std::string> require_xai_key() {
  auto key = TRY(storage::secrets::get_secret(storage::secrets::kXaiApiKey));
  if (!key) return fail(AppError::not_configured("xAI API key not set"));
  return std::move(*key);
}

}  // namespace pixorra::grok
