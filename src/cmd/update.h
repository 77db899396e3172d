#pragma once
// update: replaces the executable with the latest published build.

#include <memory>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

/// Downloads and installs the latest build. Not part of this build yet: fails.
[[nodiscard]] core::Status update(const Runtime& runtime);

/// The command "update".
[[nodiscard]] std::unique_ptr<cli::Command> NewUpdateCommand();

}  // namespace cmd
