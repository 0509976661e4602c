// Facts about the platform the program is built for. Reports read them here,
// so every report names the same platform as the build does.
#pragma once

#include <string_view>

namespace kelpyard::platform {

#if defined(__APPLE__)
inline constexpr std::string_view kOs = "macos";
inline constexpr std::string_view kOsName = "macOS";
#elif defined(__linux__)
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kOsName = "Linux";
#elif defined(_WIN32)
inline constexpr std::string_view kOs = "windows";
inline constexpr std::string_view kOsName = "Windows";
#else
inline constexpr std::string_view kOs = "unknown";
inline constexpr std::string_view kOsName = "this platform";
#endif

inline constexpr bool kIsMacos = kOs == "macos";
inline constexpr bool kIsLinux = kOs == "linux";
inline constexpr bool kIsWindows = kOs == "windows";

#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace kelpyard::platform
