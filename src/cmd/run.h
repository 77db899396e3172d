#pragma once
// run: hands a flow file to the local engine as a new project and starts it.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct RunOptions {
  std::string Profile;
  std::string Path;
  bool NoStart = false;
};

/// Creates a project on the local engine from the flow file at
/// `options.Path` and, unless NoStart, starts it, showing progress on `out`.
/// Fails with the step's error and hints. Not part of this build yet: fails.
[[nodiscard]] core::Status run(const core::Context& ctx, RunOptions& options, std::ostream& out);

/// Fills RunOptions from --profile, --no-start and the first argument and
/// calls run.
[[nodiscard]] core::Status HandleRun(const cli::Invocation& invocation);

}  // namespace cmd
