#pragma once

namespace kelpyard {
// The one place the program's version is written.
inline constexpr const char* kVersion = "0.2.4";
}  // namespace kelpyard
