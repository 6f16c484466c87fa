// Feeds arbitrary bytes through the page's argument path: JSON parse that keeps
// repeated keys, then every family of argument reader. Readers must answer a
// value or a reason, never crash; a value read must survive a write and re-read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/records.h"

namespace {

using pixorra::commands::Payload;
using pixorra::commands::read_argument;

template <typename T>
void exercise(const Payload& payload, const char* key) {
  auto value = read_argument<T>(payload, "fuzz_command", key);
  if (!value) {
    if (value.error().rfind("invalid args `", 0) != 0) std::abort();
    return;
  }
  auto written = pixorra::json::write_value(*value);
  auto again = pixorra::json::read_value<T>(written);
  if (!again || pixorra::json::write_value(*again) != written) std::abort();
}

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  auto parsed = pixorra::json::parse_keep_duplicates(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return;
  Payload payload = Payload::from_json(std::move(*parsed));
  exercise<pixorra::commands::SaveToVaultRequest>(payload, "request");
  exercise<std::vector<pixorra::commands::EditSegment>>(payload, "segments");
  exercise<std::optional<pixorra::commands::CaptionBurnOptions>>(payload, "caption");
  exercise<std::optional<std::string>>(payload, "search");
  exercise<bool>(payload, "favoritesOnly");
  exercise<double>(payload, "targetSeconds");
  exercise<std::uint32_t>(payload, "count");
  exercise<std::vector<std::string>>(payload, "segmentPaths");
  (void)pixorra::json::dump_compact(payload.object.value());
}

}  // namespace

// Runs each file given: the seed corpus in the test suite, one input per run under AFL++.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %d inputs\n", argc - 1);
  return 0;
}
