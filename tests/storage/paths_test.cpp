/*
 * Runs a table of paths through lies_inside() against one root, given with and without a trailing
 * slash, and expects the same answer for both.
 */
#include "storage/paths.h"

#include <gtest/gtest.h>

namespace pixorra::storage {
namespace {

TEST(LiesInside, ComparesResolvedComponents) {
  struct Case {
    const char* path;
    bool inside;
  };
  // The root itself does not count as inside; "/data/Pixorra/../x" resolves to "/data/x".
  for (const auto& c :
       {Case{"/data/Pixorra/media/a.png", true}, Case{"/data/Pixorra/a", true}, Case{"/data/Pixorra", false},
        Case{"/data/Pixorra/", false}, Case{"/data/Pixorra2/a", false}, Case{"/data/Pixorra/../x", false},
        Case{"/data/Pixorra/./media/../a", true}, Case{"relative/a", false}, Case{"/data", false}}) {
    EXPECT_EQ(lies_inside(c.path, "/data/Pixorra"), c.inside) << c.path;
    EXPECT_EQ(lies_inside(c.path, "/data/Pixorra/"), c.inside) << c.path;
  }
}

}  // namespace
}  // namespace pixorra::storage
