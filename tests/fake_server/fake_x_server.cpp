// The fake X service (API and authorisation page) as a program of its own, for
// the end-to-end tests that drive the real window. It prints its origin on the
// first line of standard output, serves until standard input closes, and answers
// the control interface of support/fake_control.h plus
//   GET /__fake/x/state  {"uploads":[{"mediaId","chunked","size","sha256","mediaType",
//                          "mediaCategory","finalized"}],"mediaCommands":[…],"posts":[…]}
// The authorisation page is "<origin>/i/oauth2/authorize"; it approves the
// client "client-123" and redirects to the redirect_uri it was given.
#include <cstdio>
#include <string>

#include "support/fake_control.h"
#include "support/fake_x_service.h"
#include "util/encoding.h"

using pixorra::json::Json;
using pixorra::testing::Answer;
using pixorra::testing::FakeXService;

namespace {

std::string hex(const std::array<unsigned char, 32>& digest) {
  std::string out;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

Answer state(const FakeXService& x) {
  Json uploads = Json::array();
  for (const auto& u : x.uploads()) {
    uploads.push_back({{"mediaId", u.media_id},
                       {"chunked", u.chunked},
                       {"size", u.bytes.size()},
                       {"sha256", hex(pixorra::util::sha256(u.bytes))},
                       {"mediaType", u.media_type},
                       {"mediaCategory", u.media_category},
                       {"finalized", u.finalized}});
  }
  Json posts = Json::array();
  for (const auto& post : x.posts()) posts.push_back(post);
  return Answer::json({{"uploads", uploads}, {"mediaCommands", x.media_commands()}, {"posts", posts}});
}

}  // namespace

int main() {
  FakeXService x;
  pixorra::testing::add_control_routes(x.http());
  x.http().on("GET", "/__fake/x/state", [&x](const pixorra::testing::RecordedRequest&) { return state(x); });
  pixorra::testing::serve_until_stdin_closes(x.origin());
  return 0;
}
