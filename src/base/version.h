#pragma once

#include "build_settings.h"

namespace kelpyard {
// The program's version, as the build names it (project() in CMakeLists.txt).
inline constexpr const char* kVersion = build::kProjectVersion;
}  // namespace kelpyard
