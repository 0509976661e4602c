// Entry only: parse, dispatch, report errors.
#include <cstdio>
#include <cstring>

#include "version.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("kelpyard %s\n", kelpyard::kVersion);
    return 0;
  }
  std::fprintf(stderr, "kelpyard %s: the command line is not built yet\n", kelpyard::kVersion);
  return 1;
}
