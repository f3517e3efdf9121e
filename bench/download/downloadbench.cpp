// Downloads one URL into a file with the program's DownloadHTTP; used by
// bench.sh to time it against the curl command-line tool.
#include <cstdio>
#include <exception>

#include "net/uDownloadHTTP.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: downloadbench URL FILE\n");
    return 2;
  }
  try {
    return kova::DownloadHTTP(argv[1], argv[2], nullptr) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
