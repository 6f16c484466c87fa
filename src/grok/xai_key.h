#pragma once

#include <string>

#include "error/app_error.h"

namespace pixorra::grok {

// The stored xAI key, read afresh from the secrets store. No key fails with
// NotConfigured "xAI API key not set"; a failing store with its own error.
Result<std::string> require_xai_key();

}  // namespace pixorra::grok
