// Feeds arbitrary bytes to the streaming JSON reader in many chunkings and
// holds it to the library's parser: the events it reports are the library's
// document, a text the library refuses it refuses too, and neither its events
// nor its error (with the byte it names) depend on where the pieces end. A
// handler that stops the reading ends it there, whatever the pieces.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "json/json.h"
#include "json/json_stream.h"
#include "support/json_event_text.h"

namespace {

using pixorra::fuzz::require;
using pixorra::testing::JsonEventText;
using pixorra::testing::stream_events;

// What the reading met before its handler stopped it after `stop_after` events,
// the text fed in pieces of `piece` bytes; none when it was not stopped.
std::optional<JsonEventText> stopped(std::string_view text, std::size_t piece, std::size_t stop_after) {
  JsonEventText events(stop_after);
  pixorra::json::JsonStream reader(events);
  bool read = true;
  for (std::size_t at = 0; at < text.size() && read; at += piece) read = reader.feed(text.substr(at, piece));
  if (read && reader.finish()) return std::nullopt;
  require(reader.error().empty(), "a stop by the handler is no fault of the text");
  return events;
}

}  // namespace

void pixorra::fuzz::fuzz_one(std::string_view text) {
  const auto whole = stream_events(text, {});
  const auto parsed = json::parse_keep_duplicates(text);
  if (parsed) {
    require(whole == testing::json_event_text(*parsed), "the events are not the library's document");
  } else {
    require(!whole || is_number_overflow(parsed.error()), "read a text the library refuses");
  }
  require(whole || !whole.error().empty(), "a refusal says why");
  for_each_chunking(text.size(), [&](std::span<const std::size_t> cuts) {
    require(stream_events(text, cuts) == whole, "another chunking reads otherwise");
  });
  if (!whole) return;
  // Stopped halfway, the reading has met the first half of the events, and then nothing.
  JsonEventText all;
  json::JsonStream reader(all);
  require(reader.feed(text) && reader.finish(), "the text reads again");
  for (std::size_t piece : {text.size(), std::size_t{1}}) {
    const auto half = stopped(text, piece, all.count() / 2);
    require(half && half->count() == all.count() / 2 && whole->starts_with(half->text()),
            "a stop ends the reading at once, keeping the events before it");
  }
}
