#pragma once
// info: the tool's version, the configuration's user and directory, and
// whether a user is signed in to the flow platform.

#include <memory>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

/// Runs the task "Initiate" with the step "Config" and prints two Output
/// lines: the version, app-user and configuration directory, then the
/// sign-in state, namespace and e-mail. Reads the configuration only; fails
/// only when the task runner does (for instance when the context ends).
[[nodiscard]] core::Status info(const Runtime& runtime);

/// The command "info" (alias "inf"), run in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewInfoCommand(World& world);

}  // namespace cmd
