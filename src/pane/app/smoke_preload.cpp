/*
 * Prepares the prompt, the text counted as typed and the error counts for a smoke render, and
 * separately picks its elapsed time. Text from the environment wins over the demo texts, which are
 * derived from the prompt. Lengths and positions count decoded code points, not UTF-8 bytes.
 */
#include "base/strings.h"
#include "pane/app/smoke_preload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/process.h"
#include "base/unicode.h"
#include "pane/platform/env.h"

namespace kelpyard::pane {
namespace {

void replace_char_unless_space(std::u32string& text, size_t index, char32_t with) {
  if (index >= text.size()) return;
  char32_t c = text[index];
  if (unicode::is_white_space(c) || c == with) return;
  text[index] = with;
}

}  // namespace

SmokeTypingPreload smoke_typing_preload(std::string_view prompt_text, const char* typed_env, bool demo,
                                        bool combined) {
  SmokeTypingPreload p;
  p.prompt_text = std::string(prompt_text);
  if (demo && !combined) p.wrong_keys = 10, p.retypes = 66;
  if (demo && combined) p.wrong_keys = 29, p.retypes = 0;
  // Given text replaces the demo's typed text and also skips its padding, but the error counts set
  // above stay.
  if (typed_env && *typed_env) {
    p.typed = std::string(typed_env);
  } else if (demo && combined) {
    std::u32string text = unicode::decode(prompt_text);
    const size_t n = text.size();
    // Makes the original text about 78% of the padded prompt: 78 code points round to 100 in all,
    // so 22 spaces are added.
    const long padding = std::lround(double(n) / 0.78) - long(n);
    p.prompt_text.append(size_t(std::max(padding, 1L)), ' ');
    if (n >= 114) replace_char_unless_space(text, 113, U'x');
    p.typed = unicode::encode(text);
  } else if (demo) {
    std::u32string text = unicode::decode(prompt_text);
    const size_t n = text.size();
    // Keeps 68.6% of at most 500 code points: 100 gives 69, 600 gives 343. The outer min keeps an
    // empty prompt empty, where the floor of 1 would make resize add a NUL.
    const size_t m = std::min(n, size_t(std::max(1L, std::lround(double(std::min<size_t>(n, 500)) * 0.686))));
    text.resize(m);
    static constexpr std::pair<size_t, char32_t> kMistakes[] = {
        {89, U's'}, {178, U'd'}, {187, U's'}, {229, U'n'}, {237, U'j'}, {300, U's'}, {340, U'.'}};
    for (auto [at, with] : kMistakes) replace_char_unless_space(text, at, with);
    p.typed = unicode::encode(text);
  }
  return p;
}

std::chrono::milliseconds smoke_typing_elapsed() {
  if (auto v = process::env_utf8("KELPYARD_SMOKE_ELAPSED_MS"))
    if (auto ms = strings::parse_unsigned<uint64_t>(unicode::trim(*v), strings::LeadingPlus::allowed))
      return std::chrono::milliseconds(std::min<uint64_t>(*ms, uint64_t(INT64_MAX)));
  return env_bool("KELPYARD_SMOKE_COMBINED") ? std::chrono::seconds(70) : std::chrono::seconds(65);
}

}  // namespace kelpyard::pane
