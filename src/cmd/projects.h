#pragma once
// projects: lists the projects on the local engine; start, stop and
// terminate act on projects by name.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/common.h"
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
[[nodiscard]] core::Status listOfProjects(const Runtime& runtime, ProjectsOptions& options);
/// Starts, stops or terminates projects by name, following container events
/// on the progress line. Not part of this build yet: fail.
[[nodiscard]] core::Status startProject(const Runtime& runtime, StartProjectOptions& options);
[[nodiscard]] core::Status stopProject(const Runtime& runtime, StopProjectOptions& options);
[[nodiscard]] core::Status terminateProject(const Runtime& runtime, TerminateProjectOptions& options);

/// The command "projects" (aliases "project", "prj", "p") with --all, and
/// its subcommands "start", "stop" and "terminate" (aliases "remove", "rm",
/// "delete", "del"), which take the project names as arguments.
[[nodiscard]] std::unique_ptr<cli::Command> NewProjectsCommand();

}  // namespace cmd
