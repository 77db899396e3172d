#pragma once
// update: replaces the executable with the latest published build.

#include <ostream>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

/// Downloads and installs the latest build. Not part of this build yet: fails.
[[nodiscard]] core::Status update(const core::Context& ctx, std::ostream& out);

[[nodiscard]] core::Status HandleUpdate(const cli::Invocation& invocation);

}  // namespace cmd
