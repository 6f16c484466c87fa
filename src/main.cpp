/*
 * Hands the command line to the library and returns its exit status.
 */
#include "lib.h"

int main(int argc, char** argv) {
  return pixorra::run(argc, argv);
}
