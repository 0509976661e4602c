#include "core/storage.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/hook_path.h"
#include "base/process.h"
#include "base/unicode.h"

namespace kelpyard::storage {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view s) {
  for (char32_t cp : unicode::decode(s))
    if (!unicode::is_white_space(cp)) return false;
  return true;
}

// HOME read raw: any set value counts, the empty one included.
KY_HOOK_PATH Result<fs::path> home() {
  const char* v = std::getenv("HOME");
  if (!v) return fail("could not determine home directory");
  return fs::path(v);
}

}  // namespace

KY_HOOK_PATH Result<fs::path> data_dir() {
  if (auto v = process::env_utf8("KELPYARD_DATA_DIR"); v && !blank(*v)) return fs::path(*v);
  fs::path h = KY_TRY(home());
  return h / ".codex" / "kelpyard";
}

Result<fs::path> user_codex_dir() {
  if (auto v = process::env_utf8("CODEX_HOME")) return fs::path(*v);
  fs::path h = KY_TRY(home());
  return h / ".codex";
}

Result<fs::path> user_claude_dir() {
  if (auto v = process::env_utf8("CLAUDE_CONFIG_DIR"); v && !blank(*v)) return fs::path(*v);
  fs::path h = KY_TRY(home());
  return h / ".claude";
}

Result<fs::path> lichess_token_path() {
  fs::path d = KY_TRY(data_dir());
  return d / "lichess_token";
}

Result<fs::path> public_domain_books_dir() {
  fs::path d = KY_TRY(data_dir());
  return d / "corpus" / "public-domain-books";
}

}  // namespace kelpyard::storage
