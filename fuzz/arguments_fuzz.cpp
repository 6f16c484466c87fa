// Feeds arbitrary bytes through the page's argument path: JSON parse that keeps
// repeated keys, then every family of argument reader. Readers must answer a
// value or a reason, never crash; a value read must survive a write and re-read.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/records.h"
#include "fuzz_target.h"

namespace {

using pixorra::commands::Payload;
using pixorra::commands::read_argument;

template <typename T>
void exercise(const Payload& payload, const char* key) {
  auto value = read_argument<T>(payload, "fuzz_command", key);
  if (!value) {
    pixorra::fuzz::require(value.error().starts_with("invalid args `"), "a refusal names the arguments");
    return;
  }
  auto written = pixorra::json::write_value(*value);
  auto again = pixorra::json::read_value<T>(written);
  pixorra::fuzz::require(again && pixorra::json::write_value(*again) == written, "a value read survives a write");
}

}  // namespace

void pixorra::fuzz::fuzz_one(std::string_view input) {
  auto parsed = json::parse_keep_duplicates(input);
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
  (void)json::dump_compact(payload.object.value());
}
