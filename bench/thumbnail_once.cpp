// One thumbnail, the vault's way, in a process of its own: the counterpart of
// vipsthumbnail in thumbnail_bench.
//   thumbnail_once <image> <id>
#include <cstdio>

#include "storage/thumbnail.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: thumbnail_once <image> <id>\n", stderr);
    return 2;
  }
  auto made = pixorra::storage::create_thumbnail(argv[1], argv[2]);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().display().c_str());
    return 1;
  }
  return 0;
}
