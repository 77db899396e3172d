#pragma once
// projects: lists the projects on the local engine; start, stop and
// terminate act on projects by name.

#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct ProjectsOptions {
  bool All = false;
};

struct StartProjectOptions {
  std::string Name;
};

struct StopProjectOptions {
  std::string Name;
};

struct TerminateProjectOptions {
  std::vector<std::string> Names;
};

/// Lists the engine's projects with their state; destroyed ones only with
/// All. Not part of this build yet: fails.
[[nodiscard]] core::Status listOfProjects(const core::Context& ctx, ProjectsOptions& options,
                                          std::ostream& out);
/// Starts, stops or terminates projects by name, following container events
/// on the progress line. Not part of this build yet: fail.
[[nodiscard]] core::Status startProject(const core::Context& ctx, StartProjectOptions& options,
                                        std::ostream& out);
[[nodiscard]] core::Status stopProject(const core::Context& ctx, StopProjectOptions& options,
                                       std::ostream& out);
[[nodiscard]] core::Status terminateProject(const core::Context& ctx,
                                            TerminateProjectOptions& options, std::ostream& out);

/// Run handlers: fill the options from --all or the arguments (the first
/// one for start and stop, all of them for terminate) and call the body.
[[nodiscard]] core::Status HandleProjects(const cli::Invocation& invocation);
[[nodiscard]] core::Status HandleStartProject(const cli::Invocation& invocation);
[[nodiscard]] core::Status HandleStopProject(const cli::Invocation& invocation);
[[nodiscard]] core::Status HandleTerminateProject(const cli::Invocation& invocation);

}  // namespace cmd
