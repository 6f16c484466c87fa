/*
 * Replays the files named on the command line through the target's fuzz_one, stopping at the first
 * it cannot open. A failed require aborts the whole process, so the closing count is printed only
 * when none failed.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_target.h"
#include "support/json_event_text.h"

namespace pixorra::fuzz {

void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void for_each_chunking(std::size_t size, const std::function<void(std::span<const std::size_t> cuts)>& each) {
  // Beyond this size, cuts every `step` bytes keep one input's reading to about kBytesRead.
  constexpr std::size_t kEveryCutUpTo = 2048;
  constexpr std::size_t kBytesRead = 4 << 20;
  each(testing::cuts_every(size, 1));
  // About size / step cuts of size bytes each: 4096 bytes give step 4, so 1024 readings, 4 MiB.
  // Below 2048 the division would give 0 and the loop would never advance.
  const std::size_t step = size <= kEveryCutUpTo ? 1 : size * size / kBytesRead;
  // The span points at the loop variable, so `each` must not keep it.
  for (std::size_t cut = 1; cut < size; cut += step) each(std::span(&cut, 1));
}

bool is_number_overflow(const std::string& library_error) {
  return library_error.find("out_of_range.406") != std::string::npos;
}

}  // namespace pixorra::fuzz

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pixorra::fuzz::fuzz_one(bytes);
  }
  std::printf("replayed %d inputs\n", argc - 1);
  return 0;
}
