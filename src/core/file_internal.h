#pragma once
// What file_posix.cpp and file_windows.cpp share beyond core/file.h: the
// names of temporary files and the walk of a path's parts. Not for use
// outside core's file layer.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/file.h"

namespace core::file_detail {

// How often a writer makes its locked temporary file anew when another
// writer took it away (renamed it, or removed it as stale) between the
// open and the lock.
inline constexpr int kLockAttempts = 3;
// How many links one path may lead through, as the Linux kernel allows.
inline constexpr int kMaxLinks = 40;

// "open <path>: symbolic link in a directory another user controls, not
// followed".
[[nodiscard]] Failure PlantedLinkFailure(std::string_view path);

// The parts of `path` between its separators (any of `separators`),
// without empty parts and ".".
[[nodiscard]] std::deque<std::string> Components(std::string_view path, std::string_view separators);

// The last part of `path`, after its last separator (any of `separators`).
[[nodiscard]] std::string BaseName(const std::string& path, std::string_view separators);

// The name of the temporary file of the kind `kind` beside `name`, for the
// process `pid`.
[[nodiscard]] std::string TemporaryName(const std::string& name, Temporary kind, std::uint64_t pid);

// True when `name` is "<base>.tmp.<digits>": the temporary file of a
// Temporary::kLockedPerProcess writer of `base`.
[[nodiscard]] bool IsLockedTemporaryOf(std::string_view name, const std::string& base);

// Whether a missing directory is made: every one, or the last.
[[nodiscard]] bool MakesMissing(MissingDirectory missing, bool last);

}  // namespace core::file_detail
