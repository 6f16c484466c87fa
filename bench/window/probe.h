#pragma once

#include <webkit2/webkit2.h>

namespace pixorra::bench {

// Environment variables the window benchmark passes to the two windows it starts.
inline constexpr const char* kReportVariable = "PIXORRA_BENCH_REPORT";    // file the probe appends its lines to
inline constexpr const char* kIdleVariable = "PIXORRA_BENCH_IDLE_MS";     // wait between the layout and "idle"
inline constexpr const char* kAnswersVariable = "PIXORRA_BENCH_ANSWERS";  // the bare bridge's answers (install_echo)

// Adds the measuring script and its report handler to `view`. The script reports,
// one line each: "layout <epoch ms>" once the main layout (side bar and view) has
// been drawn, "idle" once the page has been left alone for the idle time there,
// then "roundtrip <mean µs> <calls>" for serial calls through
// window.__PIXORRA__.invoke.
void install_probe(WebKitWebView* view);

// The bare window's bridge: window.__PIXORRA__ of the page's shape, whose every
// call is one message to a reply-capable handler "benchEcho" that answers at once
// with the canned answer of its command (the lines "<command>\t<JSON>" of the file
// kAnswersVariable names; null for others).
void install_echo(WebKitWebView* view);

}  // namespace pixorra::bench
