#pragma once

#include <webkit2/webkit2.h>

namespace pixorra::bench {

// Environment variables the window benchmark passes to the two windows it starts.
inline constexpr const char* kReportVariable = "PIXORRA_BENCH_REPORT";  // file the probe appends its lines to
inline constexpr const char* kIdleVariable = "PIXORRA_BENCH_IDLE_MS";   // wait between first paint and "idle"

// Adds the measuring script and its report handler to `view`. The script reports,
// one line each: "paint <epoch ms of the first contentful paint>", "idle" once the
// page has been left alone for the idle time, then "roundtrip <mean µs> <calls>"
// for serial calls through window.__PIXORRA__.invoke, or, where the page has no
// bridge, through the bare "benchEcho" handler (see install_echo).
void install_probe(WebKitWebView* view);

// The bare message round trip: a reply-capable handler "benchEcho" that answers
// every message at once with a fixed reply envelope.
void install_echo(WebKitWebView* view);

}  // namespace pixorra::bench
