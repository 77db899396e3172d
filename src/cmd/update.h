#pragma once
// update: replaces the executable with the latest published build.

#include <memory>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"
#include "update/update.h"

namespace cmd {

/// Runs the task "Connect" with the step "Download", which puts the latest
/// published build in place of the executable (see update::UpdateBinary),
/// showing the download's progress; then the Output line "Updated to the
/// latest version". Fails with UpdateBinary's error and hint. The world's
/// endpoints say where the build comes from and what it replaces.
[[nodiscard]] core::Status update(const Runtime& runtime);

/// The command "update", run in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewUpdateCommand(World& world);

}  // namespace cmd
