#pragma once
// What depends on the operating system and processor the tool is built
// for, in one place: commands, clients and the console ask here instead of
// testing the platform themselves.

#include <string>
#include <string_view>

#include "core/status.h"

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

/// Whether this executable was built for Windows.
[[nodiscard]] constexpr bool BuiltForWindows() {
  return BuildPlatform() == Platform::kWindowsAmd64 || BuildPlatform() == Platform::kWindowsArm64;
}

/// Opens `url`, an http or https URL, in the user's default web browser,
/// without a shell, and does not wait for the browser.
///
/// On Linux and other POSIX systems it starts the first of the opener
/// programs ("xdg-open" on Linux, then "open") found on `search_path` with
/// the URL as its one argument, as core::StartQuietly starts a program; when
/// none is found it fails with "exec: \"open\": executable file not found in
/// $PATH" (the last opener), and with StartQuietly's error when the opener
/// cannot be started. On Windows the shell opens the URL with its "open"
/// verb (ShellExecuteEx, the URL one parameter, no command line built of
/// it) and `search_path` is not used; anything other than an http or https
/// URL, which the shell might run as a program, is refused. It fails with
/// "open URL: <reason>" (the URL, which holds a session's secret, is not
/// repeated). Any thread; blocks until the opener or the shell has the URL.
[[nodiscard]] Status OpenUrl(const std::string& url, std::string_view search_path);

}  // namespace core
