#pragma once
// info: the tool's version, the configuration's user and directory, and
// whether a user is signed in to the flow platform.

#include <ostream>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

/// Runs the task "Initiate" with the step "Config" and prints two Output
/// lines on `out`: the version, app-user and configuration directory, then
/// the sign-in state, namespace and e-mail. Reads the configuration only;
/// fails only when the task runner does (for instance when `ctx` ends).
[[nodiscard]] core::Status info(const core::Context& ctx, std::ostream& out);

[[nodiscard]] core::Status HandleInfo(const cli::Invocation& invocation);

}  // namespace cmd
