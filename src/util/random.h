#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "error/app_error.h"

namespace pixorra::util {

// Bytes from the operating system's secure random source.
Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count);

// `count` secure random bytes as lower-case hexadecimal text (twice as long).
Result<std::string> secure_random_hex(std::size_t count);

// A random UUID, version 4, as lower-case hyphenated text.
Result<std::string> new_uuid_v4();

}  // namespace pixorra::util
