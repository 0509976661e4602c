// Every test program's entry. The process starts as the executable's main
// starts it: SIGPIPE ignored, so code that writes to a child's pipe meets a
// closed pipe as an error, as it does in the product, rather than dying of it
// when the child happens to exit first.
#include <gtest/gtest.h>

#include "base/process.h"

int main(int argc, char** argv) {
  kelpyard::process::ignore_sigpipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
