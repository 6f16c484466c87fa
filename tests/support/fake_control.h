#pragma once

#include <string_view>

#include "support/fake_http_service.h"

namespace pixorra::testing {

// The control interface that the fake service programs of the end-to-end tests
// answer beside the service's own endpoints:
//   POST /__fake/script   {"method","path","answers":[{"status","body","contentType","delayMs"}]}
//                          replaces the script of one endpoint (answers play in order, the last repeats;
//                          an answer with "delayMs" is sent that many milliseconds late; "bodyBase64"
//                          in place of "body" carries bytes, a video clip)
//   GET  /__fake/requests  every request received so far (control requests left out)
//   POST /__fake/reset     forgets the requests received so far
//   PUT  /__fake/files/NAME  serves the request's body (and Content-Type) at GET /files/NAME;
//                          answers {"url": the file's address}
void add_control_routes(FakeHttpService& http);

// Prints `origin` on the first line of standard output and returns when standard
// input closes (the test's way of ending the program).
void serve_until_stdin_closes(std::string_view origin);

}  // namespace pixorra::testing
