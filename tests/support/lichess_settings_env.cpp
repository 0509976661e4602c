// Linked only into kelpyard-lichess-test, the executable the sidecar's Lichess
// tests run: before main, the Lichess service's base URL comes from the
// environment, so a test can point a real sidecar at its fake service on
// 127.0.0.1. The shipped executable has no such override.
#include <cstdlib>

#include "lichess/client.h"

namespace {

const bool kLichessBaseUrlFromEnv = [] {
  if (const char* url = std::getenv("KELPYARD_TEST_LICHESS_BASE_URL")) kelpyard::lichess::replace_service_base_url(url);
  return true;
}();

}  // namespace
