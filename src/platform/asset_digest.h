#pragma once

#include <string>
#include <string_view>
#include <vector>

// Digests the build step records beside the embedded page (also compiled into
// the build tool, so it depends on nothing but util/encoding).
namespace pixorra::platform {

// A policy hash source: "'sha256-" + Base64 of the SHA-256 of `bytes` + "'".
std::string sha256_hash_source(std::string_view bytes);

// The text of every script element of `html` that has content, in document
// order, exactly as written between its tags.
std::vector<std::string_view> inline_script_texts(std::string_view html);

}  // namespace pixorra::platform
