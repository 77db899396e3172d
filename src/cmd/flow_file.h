#pragma once
// Saving a flow file: the directory made when missing, the file replaced
// whole or not at all, both given to the app user when the tool runs as
// root, and never through a link that another user could have planted (see
// core/file.h).

#include <optional>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/status.h"

namespace cmd {

/// Saves `bytes` as the flow file `path`:
/// - its directory is made, with every missing parent (mode 0777 before
///   the process's file-creation mask), when missing, and then given to
///   `owner`; failures read "mkdir <dir>: <reason>" with the hint "Plase
///   ensure the directory exists", or "chown <dir>: <reason>" without hints;
/// - the file is replaced through core::AtomicReplace, the temporary file
///   hidden beside it (".<name>.tmp.<pid>"), so that a failure or a crash
///   leaves either the old file or the new one; a new file gets mode 0666
///   before the mask, a replaced one keeps its bits; new or replaced, it is
///   given to `owner`. Failures read "<operation> <path>: <reason>" naming
///   `path`, with the hint "Plase ensure the file is not in use and try
///   again", and leave no temporary file.
/// `owner` is given only when present (the process runs as root). Holds
/// core::ExitGuard() while the file is written, so an interrupt waits for
/// the write to end. Main thread.
[[nodiscard]] core::Status SaveFlowFile(const std::string& path, std::string_view bytes,
                                        const std::optional<core::FileOwner>& owner);

}  // namespace cmd
