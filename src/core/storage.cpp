/*
 * Builds paths from environment variables, with HOME as the fallback. write_data_dir holds the
 * rule for the data directory and data_dir wraps it, so both forms agree; the token and book paths
 * extend data_dir and pass its failure on.
 */
#include "core/storage.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/hook_path.h"
#include "base/process.h"
#include "base/strings.h"

namespace kelpyard::storage {

namespace fs = std::filesystem;

namespace {

// HOME read raw: any set value counts, the empty one included.
Result<fs::path> home() {
  const char* v = std::getenv("HOME");
  if (!v) return fail("could not determine home directory");
  return fs::path(v);
}

}  // namespace

KY_HOOK_PATH bool write_data_dir(PathText& out) {
  if (auto v = process::env_utf8_view("KELPYARD_DATA_DIR"); v && !strings::is_blank(*v)) {
    out.append(*v);
    return true;
  }
  const char* h = std::getenv("HOME");
  // Tested before anything is appended, so `out` is left as it was when this returns false.
  if (!h) return false;
  out.append(h);
  out.join(".codex");
  out.join("kelpyard");
  return true;
}

Result<fs::path> data_dir() {
  auto text = assemble_path(write_data_dir);
  if (!text) return fail("could not determine home directory");
  return fs::path(std::move(*text));
}

Result<fs::path> user_codex_dir() {
  // No blank test here, unlike the other two overrides: an empty CODEX_HOME yields an empty path
  // and HOME is not consulted.
  if (auto v = process::env_utf8("CODEX_HOME")) return fs::path(*v);
  fs::path h = KY_TRY(home());
  return h / ".codex";
}

Result<fs::path> user_claude_dir() {
  if (auto v = process::env_utf8("CLAUDE_CONFIG_DIR"); v && !strings::is_blank(*v)) return fs::path(*v);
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
