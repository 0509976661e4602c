// The environment readings the sidecar's texts depend on, read once at start:
// on/off switches, the agent's display name and the terminal's colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace kelpyard::pane {

// True only when the variable is set to exactly "1", "on", "yes" or "true".
bool env_bool(const char* name);
// The variable as an unsigned 16-bit decimal above 0 (optional "+", no
// trimming); `fallback` otherwise.
std::uint16_t env_u16(const char* name, std::uint16_t fallback);
// KELPYARD_AGENT_NAME as set (untrimmed) when it is valid UTF-8 and not blank,
// otherwise "Codex".
std::string agent_display_name();
// The same rule over a given value (absent when unset), for tests.
std::string agent_display_name_from(const char* value);

// Whether the terminal takes 24-bit colour: COLORTERM is exactly "truecolor"
// or "24bit". Read once per process.
bool has_true_color();
// The same rule over a given COLORTERM value (absent when unset).
bool true_color_from_colorterm(std::optional<std::string_view> value);

// The environment switches the views depend on, read once when the pane
// starts.
struct ViewSwitches {
  std::string agent_name = "Codex";  // KELPYARD_AGENT_NAME as settled
  bool smoke_typing_demo = false;    // KELPYARD_SMOKE_TYPING_DEMO
  bool smoke_combined = false;       // KELPYARD_SMOKE_COMBINED
  bool true_color = false;           // COLORTERM names 24-bit colour
  bool update_check_off = false;     // KELPYARD_UPDATE_CHECK turns update checks off

  // A typing-demo smoke render (not the combined one) past halfway shows the
  // cursor at the end of the prompt.
  bool demo_cursor_at_end() const { return smoke_typing_demo && !smoke_combined; }
  // The combined demo's header shows a fixed clock.
  bool demo_fixed_clock() const { return smoke_typing_demo && smoke_combined; }
};


// The switches the views read, from the environment.
ViewSwitches view_switches_from_env();

// What `kelpyard pane --smoke` prints, as the KELPYARD_SMOKE_* variables ask
// (their texts as set; the smoke view reads them).
struct SmokeRequest {
  std::optional<std::string> render_size;  // KELPYARD_SMOKE_RENDER: "CxR"
  std::optional<std::string> dock_rows;    // KELPYARD_SMOKE_DOCK_ROWS
  bool svg = false;                        // KELPYARD_SMOKE_SVG
  bool combined = false;                   // KELPYARD_SMOKE_COMBINED
};
SmokeRequest smoke_request_from_env();

}  // namespace kelpyard::pane
