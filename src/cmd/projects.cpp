/*
 * Implements the projects command and its start, stop and terminate subcommands on top of the
 * local engine's API. Each action reads the stored engine secret, builds an ApiService from it and
 * holds a DisconnectAtEnd guard on its socket. It then queues tasks on a task manager and returns
 * the status of Execute. Listing uses only the HTTP side. Start and stop share ActOnProject, which
 * connects the socket and then sends one request through FollowedRequestAction. Terminate listens
 * for events itself and loops over the names. The New*Command builders copy parsed arguments into
 * the options structs and hand a Runtime to these actions.
 */
#include "cmd/projects.h"

#include <string_view>

#include "cmd/engine_steps.h"
#include "cmd/messages.h"
#include "console/task.h"
#include "engine/api.h"

namespace cmd {

// The rows form the outer loop and the containers the inner one, so the order of the table decides
// and the order of the containers does not. For example, containers {running, dead} give the dead
// state, because the dead row comes before the running row. Matching is exact string equality, so
// a status such as "Running" or "exited" matches no row.
ProjectState StateOf(const service::Project& project) {
  // The first row whose status at least one container has.
  static constexpr struct {
    const char* status;
    ProjectState state;
  } kRows[] = {
      {service::kStatusDestroyed, {msg::kStateDestroyed, console::Style::kBrightBlack}},
      {service::kStatusDead, {msg::kStateDead, console::Style::kBrightRed}},
      {service::kStatusRunning, {msg::kStateRunning, console::Style::kBrightGreen}},
      {service::kStatusPaused, {msg::kStatePaused, console::Style::kBrightYellow}},
      {service::kStatusCreated, {msg::kStateCreated, console::Style::kBrightCyan}},
  };
  for (const auto& row : kRows) {
    for (const auto& container : project.Containers) {
      if (container.Status == row.status) return row.state;
    }
  }
  // Reached both for a project with no containers and for one whose statuses all fall outside the
  // table.
  return {msg::kStateUnknown, console::Style::kPlain};
}

// All is copied into `all` before the step is queued. The step captures tasks and api by
// reference, and both outlive it because Execute runs before this function returns.
core::Status listOfProjects(const Runtime& runtime, ProjectsOptions& options) {
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  service::ApiService api = EngineOf(runtime, *secret);
  // The socket never connects here; closing it is harmless all the same.
  const DisconnectAtEnd disconnect(api.Socket);
  const bool all = options.All;

  // The step adds Output lines, so this manager must be the output-capable one; start, stop and
  // terminate use NewTaskManager and emit none.
  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;
  tasks.AddTask(msg::kConnectTask)
      .AddStep(msg::kProjectsStep, [&tasks, &api, all](const core::Context& ctx, console::Progress&) -> core::Status {
        auto projects = api.Http.ListOfProject(ctx);
        // On failure the step returns the engine's error, so no Output line is added, not even the
        // no-projects message.
        if (!projects.ok()) return projects.failure();
        bool listed = false;
        for (const service::Project& project : *projects) {
          const ProjectState state = StateOf(project);
          // Filtering uses the computed word, not the raw statuses. A project with containers
          // {running, destroyed} reads DESTROYED and is hidden without All, while one with only
          // {dead} is still listed.
          if (!all && std::string_view(state.word) == msg::kStateDestroyed) continue;
          tasks.AddOutput({
              {msg::kNameKey, project.Name},
              {msg::kStatusKey, state.word, state.style},
              {msg::kImagesKey, ProjectImages(project)},
              {msg::kContainersKey, ProjectContainers(project)},
          });
          listed = true;
        }
        // `listed` stays false when every project was filtered out. An engine holding only
        // destroyed projects therefore also prints the single no-projects line.
        if (!listed) tasks.AddOutput({{msg::kMessageKey, msg::kNoProjects}});
        return {};
      });
  return tasks.Execute();
}

namespace {

// startProject and stopProject: Connect (step Api), then `task` (step
// Project) that sends `request` for the project `name`.
core::Status ActOnProject(const Runtime& runtime, const std::string& name, const char* task, const char* message,
                          core::Status (service::ApiHttpService::*request)(const core::Context&, const std::string&)
                              const) {
  // `request` points to a const member of ApiHttpService, so start and stop differ only in which
  // member is called and in their task and message texts.
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  service::ApiService api = EngineOf(runtime, *secret);
  const DisconnectAtEnd disconnect(api.Socket);

  auto manager = runtime.NewTaskManager();
  // Connect is queued first, so an unreachable engine fails at the Api step before any project
  // request is sent.
  manager->AddTask(msg::kConnectTask).AddStep(msg::kApiStep, ConnectSocketAction(api.Socket));
  // The request closure captures api and name by reference; both live until Execute below returns.
  // The step also receives the socket connected by the previous task and the after_request wait.
  manager->AddTask(task).AddStep(msg::kProjectStep, FollowedRequestAction(
                                                        api.Socket, message,
                                                        [&api, &name, request](const core::Context& ctx) {
                                                          return (api.Http.*request)(ctx, name);
                                                        },
                                                        runtime.waits.after_request));
  return manager->Execute();
}

}  // namespace

core::Status startProject(const Runtime& runtime, StartProjectOptions& options) {
  // Only the options' single Name is used; the member StartProject selects the engine request.
  return ActOnProject(runtime, options.Name, msg::kStartTask, msg::kStartingMessage,
                      &service::ApiHttpService::StartProject);
}

core::Status stopProject(const Runtime& runtime, StopProjectOptions& options) {
  // Same path as startProject, with the StopProject member and the stop texts.
  return ActOnProject(runtime, options.Name, msg::kStopTask, msg::kStoppingMessage,
                      &service::ApiHttpService::StopProject);
}

core::Status terminateProject(const Runtime& runtime, TerminateProjectOptions& options) {
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  service::ApiService api = EngineOf(runtime, *secret);
  const DisconnectAtEnd disconnect(api.Socket);
  const std::vector<std::string>& names = options.Names;
  // The waits are copied here and captured by value, so the step uses the runtime's waits as they
  // were when the task was queued.
  const EventWaits waits = runtime.waits;

  auto manager = runtime.NewTaskManager();
  manager->AddTask(msg::kConnectTask).AddStep(msg::kApiStep, ConnectSocketAction(api.Socket));
  manager->AddTask(msg::kTerminateTask)
      .AddStep(msg::kProjectStep,
               [&api, &names, waits](const core::Context& ctx, console::Progress& progress) -> core::Status {
                 // Listening starts inside the step, after the Connect task has connected the
                 // socket. If it fails, the step returns that status before any name is sent.
                 StepListener listener(api.Socket);
                 if (core::Status listening = listener.Listen(ctx, ContainerEventsOn(progress)); !listening.ok()) {
                   return listening;
                 }
                 progress.SetMessage(msg::kTerminatingMessage);
                 // The first refusal ends the step: the names after it are
                 // never sent.
                 for (const std::string& name : names) {
                   // With three names all accepted, the step waits four times in total: once after
                   // each name here and once more below.
                   if (core::Status done = api.Http.TerminateProject(ctx, name); !done.ok()) return done;
                   if (core::Status waited = WaitFor(ctx, waits.after_terminate); !waited.ok()) return waited;
                 }
                 // This closing wait comes on top of the loop's last wait and happens only when
                 // every name succeeded.
                 return WaitFor(ctx, waits.after_terminate);
               });
  return manager->Execute();
}

namespace {

std::unique_ptr<cli::Command> NewStartProjectCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kStartUse,
      .short_help = msg::kStartShort,
      .long_help = msg::kStartLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run =
          [&world](const cli::Invocation& invocation) {
            // MinimumOneArg has already rejected an empty argument list; only the argument
            // FirstArg picks becomes the project name.
            StartProjectOptions options{.Name = FirstArg(invocation.args)};
            return startProject(RuntimeOf(invocation, world), options);
          },
  });
}

std::unique_ptr<cli::Command> NewStopProjectCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kStopUse,
      .short_help = msg::kStopShort,
      .long_help = msg::kStopLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run =
          [&world](const cli::Invocation& invocation) {
            StopProjectOptions options{.Name = FirstArg(invocation.args)};
            return stopProject(RuntimeOf(invocation, world), options);
          },
  });
}

std::unique_ptr<cli::Command> NewTerminateProjectCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kTerminateUse,
      .aliases = {std::begin(msg::kTerminateAliases), std::end(msg::kTerminateAliases)},
      .short_help = msg::kTerminateShort,
      .long_help = msg::kTerminateLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectNames),
      .run =
          [&world](const cli::Invocation& invocation) {
            // Every argument is a name, kept in command-line order, which is the order
            // terminateProject sends them in.
            TerminateProjectOptions options{.Names = invocation.args};
            return terminateProject(RuntimeOf(invocation, world), options);
          },
  });
}

}  // namespace

std::unique_ptr<cli::Command> NewProjectsCommand(World& world) {
  // The options are shared so that the flag binding and the run closure point at the same object.
  // The --all value written through &options->All is what listOfProjects reads, and the closure's
  // copy of the pointer keeps the object alive with the command.
  auto options = std::make_shared<ProjectsOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kProjectsUse,
      .aliases = {std::begin(msg::kProjectsAliases), std::end(msg::kProjectsAliases)},
      .short_help = msg::kProjectsShort,
      .long_help = msg::kProjectsLong,
      .args = cli::NoArgs(),
      .run = [options, &world](
                 const cli::Invocation& invocation) { return listOfProjects(RuntimeOf(invocation, world), *options); },
  });
  // Binds --all with the short form -a directly to the shared field; no other flag reaches
  // listOfProjects.
  command->Flags().BindBool(msg::kAllFlag, 'a', &options->All, msg::kAllUsage);
  // The subcommands receive the same world as the parent, so every action runs against one engine
  // configuration.
  command->AddCommand(NewStartProjectCommand(world));
  command->AddCommand(NewStopProjectCommand(world));
  command->AddCommand(NewTerminateProjectCommand(world));
  return command;
}

}  // namespace cmd
