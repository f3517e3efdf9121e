// Copies one file with the program's copy routine (KernelCopyFile); used by
// bench.sh to time it against cp.
#include <cstdio>
#include <exception>

#include "platform/FileCopy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  try {
    kova::KernelCopyFile(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
