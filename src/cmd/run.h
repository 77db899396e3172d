#pragma once
// run: hands a flow file to the local engine as a new project and starts it.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

struct RunOptions {
  std::string Profile;
  std::string Path;
  bool NoStart = false;
};

/// Creates a project on the local engine from the flow file at
/// `options.Path` and, unless NoStart, starts it, showing progress. Fails
/// with the step's error and hints. Not part of this build yet: fails.
[[nodiscard]] core::Status run(const Runtime& runtime, RunOptions& options);

/// The command "run" (alias "r"): --profile, --no-start and the first
/// argument fill a RunOptions, then run runs.
[[nodiscard]] std::unique_ptr<cli::Command> NewRunCommand();

}  // namespace cmd
