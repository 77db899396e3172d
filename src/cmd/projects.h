#pragma once
// projects: lists the projects on the local engine; start, stop and
// terminate act on projects by name.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/common.h"
#include "console/terminal.h"
#include "core/status.h"
#include "engine/records.h"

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

/// The one-word state of a project and its style.
struct ProjectState {
  const char* word;
  console::Style style;
};

/// The state of a project from its containers' statuses: the first of
/// DESTROYED (bright black), DEAD (bright red), RUNNING (bright green),
/// PAUSED (bright yellow) and CREATED (bright cyan) for which at least one
/// container has that status ("destroyed", "dead", ...); UNKNOWN, plain,
/// when none has (a project without containers too).
[[nodiscard]] ProjectState StateOf(const service::Project& project);

/// Lists the engine's projects (task Connect, step Projects) as Output
/// lines with their name, coloured state, images and containers; projects
/// that read DESTROYED only with All. With nothing to list, one line says
/// "No projects found". Fails with the engine's error and hint.
[[nodiscard]] core::Status listOfProjects(const Runtime& runtime, ProjectsOptions& options);
/// Start or stop the named project: Connect (step Api), then Start or Stop
/// (step Project), which follows the engine's container events on its
/// progress line while the request runs and for `runtime.waits.after_request`
/// after it succeeded. The engine socket is disconnected when they return,
/// on every way out. Fail with the failing step's error and hints.
[[nodiscard]] core::Status startProject(const Runtime& runtime, StartProjectOptions& options);
[[nodiscard]] core::Status stopProject(const Runtime& runtime, StopProjectOptions& options);
/// Terminates the named projects in order, like stopProject, waiting
/// `runtime.waits.after_terminate` after each one and once more at the end;
/// the first refusal fails the step and the names after it are never sent.
[[nodiscard]] core::Status terminateProject(const Runtime& runtime, TerminateProjectOptions& options);

/// The command "projects" (aliases "project", "prj", "p") with --all, and
/// its subcommands "start", "stop" and "terminate" (aliases "remove", "rm",
/// "delete", "del"), which take the project names as arguments; all run in
/// `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewProjectsCommand(World& world);

}  // namespace cmd
