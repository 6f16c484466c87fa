// The fake xAI service as a program of its own, for the end-to-end tests that
// drive the real window. It prints its origin ("http://127.0.0.1:PORT") on the
// first line of standard output, serves until standard input closes, and answers
// the control interface of support/fake_control.h.
#include "support/fake_control.h"
#include "support/fake_xai_service.h"

int main() {
  pixorra::testing::FakeXaiService xai;
  pixorra::testing::add_control_routes(xai.http());
  pixorra::testing::serve_until_stdin_closes(xai.origin());
  return 0;
}
