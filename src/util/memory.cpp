#include "util/memory.h"

#include <malloc.h>

namespace pixorra::util {

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace pixorra::util
