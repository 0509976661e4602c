// Linked only into kelpyard-release-test, the executable the update tests run:
// before main, the release base URL and key come from the environment, so a
// test can point a real process at its local release server and its own key.
// The shipped executable has no such override.
#include <cstdlib>

#include "maintenance/update.h"

namespace {

const bool kReleaseSettingsFromEnv = [] {
  kelpyard::update::ReleaseSettings s = kelpyard::update::built_in_release_settings();
  if (const char* url = std::getenv("KELPYARD_TEST_RELEASE_BASE_URL")) s.base_url = url;
  if (const char* key = std::getenv("KELPYARD_TEST_RELEASE_PUBLIC_KEY")) s.public_key_hex = key;
  kelpyard::update::replace_release_settings(std::move(s));
  return true;
}();

}  // namespace
