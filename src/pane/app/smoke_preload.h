// What a smoke render (`kelpyard pane --smoke`) puts into the pane before it
// draws: the typing demo's prompt, typed text and elapsed time. The snapshot
// itself is pane/view/smoke.h.
#pragma once

#include <charconv>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpyard::pane {

// KELPYARD_SMOKE_ELAPSED_MS (trimmed decimal, optional "+"), else 70 s with
// KELPYARD_SMOKE_COMBINED on and 65 s without.
std::chrono::milliseconds smoke_typing_elapsed();

// What a smoke render preloads into a typing session: the prompt text (padded
// in the combined demo), the text treated as typed (none: nothing preloaded),
// and the wrong keys and retypes spread over it.
struct SmokeTypingPreload {
  std::string prompt_text;
  std::optional<std::string> typed;
  std::size_t wrong_keys = 0;
  std::size_t retypes = 0;
};
// `typed_env` is KELPYARD_SMOKE_TYPED (used when not empty); `demo` and
// `combined` the two demo switches.
SmokeTypingPreload smoke_typing_preload(std::string_view prompt_text, const char* typed_env, bool demo,
                                        bool combined);

}  // namespace kelpyard::pane
