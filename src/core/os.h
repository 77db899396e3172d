#pragma once
// What depends on the operating system and processor the tool is built
// for, in one place: commands, clients and the console ask here instead of
// testing the platform themselves.

#include <span>

namespace core {

/// The platforms a build is published for, and the rest.
enum class Platform { kLinuxAmd64, kLinuxArm64, kWindowsAmd64, kWindowsArm64, kOther };

/// The platform this executable was built for.
[[nodiscard]] constexpr Platform BuildPlatform() {
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
  return Platform::kWindowsAmd64;
#elif defined(_WIN32) && (defined(_M_ARM64) || defined(__aarch64__))
  return Platform::kWindowsArm64;
#elif defined(__linux__) && defined(__x86_64__)
  return Platform::kLinuxAmd64;
#elif defined(__linux__) && defined(__aarch64__)
  return Platform::kLinuxArm64;
#else
  return Platform::kOther;
#endif
}

/// The programs that open a URL in the user's browser, in the order they
/// are tried; the last is the one an error names when none is found.
[[nodiscard]] std::span<const char* const> BrowserOpeners();

}  // namespace core
