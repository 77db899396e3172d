#pragma once
// Saving a flow file: the directory made when missing, the file replaced
// whole or not at all.

#include <string>
#include <string_view>

#include "core/status.h"

namespace cmd {

/// Creates `dir` with every missing parent (mode 0777 before the process's
/// file-creation mask) unless it is a directory already, and returns
/// whether it did so. Fails with "mkdir <dir>: <reason>", also when `dir`
/// or one of its parents exists but is no directory.
[[nodiscard]] core::Result<bool> MakeMissingDirectory(const std::string& dir);

/// Replaces the file at `path` (the target, when `path` is a symlink) with
/// `bytes` through core::AtomicReplace, the temporary file hidden beside it
/// (".<name>.tmp.<pid>"), so a failure or a crash leaves either the old file
/// or the new one, never a part of either. A new file gets mode 0666 before
/// the process's file-creation mask; a replaced one keeps its permission
/// bits. Holds core::ExitGuard() throughout, so an interrupt
/// waits for the write to end. Fails with "<operation> <path>: <reason>"
/// naming `path`, and removes the temporary file then. Main thread.
[[nodiscard]] core::Status WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace cmd
