#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace pixorra::fuzz {

// One input of a fuzz target; aborts on a fault. Each target defines it, and
// fuzz_main.cpp runs it on every file given (the seed corpus in the test suite,
// one input per run under AFL++).
void fuzz_one(std::string_view input);

// Aborts, saying what was wrong, unless `holds`.
void require(bool holds, std::string_view what);

// Calls `each` with the cut offsets of the chunkings a reader of a text of
// `size` bytes is held to: a byte at a time, and cut once at every offset (at
// evenly spread offsets beyond 2 KiB, so that a large input stays quick).
void for_each_chunking(std::size_t size, const std::function<void(std::span<const std::size_t> cuts)>& each);

// Whether the library's parser refused a text for a number out of double's
// range. The streaming reader checks a number's form alone, so it reads such
// a text: the library has no document to hold it to.
bool is_number_overflow(const std::string& library_error);

}  // namespace pixorra::fuzz
