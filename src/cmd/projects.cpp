#include "cmd/projects.h"

#include "cmd/messages.h"

namespace cmd {

core::Status listOfProjects(const Runtime& /*runtime*/, ProjectsOptions& /*options*/) {
  return NotAvailable("projects");
}

core::Status startProject(const Runtime& /*runtime*/, StartProjectOptions& /*options*/) {
  return NotAvailable("projects start");
}

core::Status stopProject(const Runtime& /*runtime*/, StopProjectOptions& /*options*/) {
  return NotAvailable("projects stop");
}

core::Status terminateProject(const Runtime& /*runtime*/, TerminateProjectOptions& /*options*/) {
  return NotAvailable("projects terminate");
}

namespace {

std::unique_ptr<cli::Command> NewStartProjectCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kStartUse,
      .short_help = msg::kStartShort,
      .long_help = msg::kStartLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run =
          [](const cli::Invocation& invocation) {
            StartProjectOptions options{.Name = FirstArg(invocation.args)};
            return startProject(RuntimeOf(invocation), options);
          },
  });
}

std::unique_ptr<cli::Command> NewStopProjectCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kStopUse,
      .short_help = msg::kStopShort,
      .long_help = msg::kStopLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run =
          [](const cli::Invocation& invocation) {
            StopProjectOptions options{.Name = FirstArg(invocation.args)};
            return stopProject(RuntimeOf(invocation), options);
          },
  });
}

std::unique_ptr<cli::Command> NewTerminateProjectCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kTerminateUse,
      .aliases = {"remove", "rm", "delete", "del"},
      .short_help = msg::kTerminateShort,
      .long_help = msg::kTerminateLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectNames),
      .run =
          [](const cli::Invocation& invocation) {
            TerminateProjectOptions options{.Names = invocation.args};
            return terminateProject(RuntimeOf(invocation), options);
          },
  });
}

}  // namespace

std::unique_ptr<cli::Command> NewProjectsCommand() {
  auto options = std::make_shared<ProjectsOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kProjectsUse,
      .aliases = {"project", "prj", "p"},
      .short_help = msg::kProjectsShort,
      .long_help = msg::kProjectsLong,
      .args = cli::NoArgs(),
      .run = [options](const cli::Invocation& invocation) { return listOfProjects(RuntimeOf(invocation), *options); },
  });
  command->Flags().BindBool(msg::kAllFlag, 'a', &options->All, msg::kAllUsage);
  command->AddCommand(NewStartProjectCommand());
  command->AddCommand(NewStopProjectCommand());
  command->AddCommand(NewTerminateProjectCommand());
  return command;
}

}  // namespace cmd
