#include "lib.h"

#include <cstdio>

namespace pixorra {

int run(int, char**) {
  // The window and start-up order come with the platform layer.
  std::fputs("Pixorra: the window is not built yet\n", stderr);
  return 101;
}

}  // namespace pixorra
