#pragma once

namespace pixorra {

// The whole start-up in its fixed order, then the window's event loop. Answers
// the process exit status; fatal start-up failures exit with 101.
int run(int argc, char** argv);

}  // namespace pixorra
