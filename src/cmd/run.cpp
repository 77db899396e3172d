/*
 * Reads a flow file and hands it to the local engine as a new project, then starts it, as a row of
 * tasks on a console task manager. ReadFlow locates the file, turns each unusable case into a
 * failure with its hint, and returns the text. In run, the steps pass data through a small local
 * struct: Flow fills the text, Create posts it and records the project name, and Start reads that
 * name, so the steps rely on running in the order they are added. NewRunCommand binds the flags
 * into a shared RunOptions, which the run lambda completes with the first argument before calling
 * run.
 */
#include "cmd/run.h"

#include <fmt/format.h>

#include <cerrno>

#include "cmd/engine_steps.h"
#include "cmd/messages.h"
#include "console/task.h"
#include "core/file.h"
#include "engine/api.h"

namespace cmd {

core::Result<std::string> ReadFlow(const std::string& path) {
  // Found as every file the tool touches is, so that a flow file in a
  // directory handed to another user (the flows directory) is never read
  // through a link planted there.
  auto located = core::Locate(path);
  // A failed lookup, as distinct from a file that is not there, keeps the locate error and gets
  // the path hint.
  if (!located.ok()) return core::Failure{located.error(), {msg::kFlowPathHint}};
  // A missing file gets a stat error built with ENOENT, which reads "stat <path>: no such file or
  // directory"; the empty path ends up here too.
  if (!located->found) return core::Failure{core::SystemError("stat", path, ENOENT), {msg::kFlowPathHint}};
  // The error reported is the one that opening the located file gives, so the message begins with
  // "open" and nothing is read.
  if (located->planted_link()) return core::Failure{located->OpenForReading().error(), {msg::kFlowPathHint}};
  // Checked after the link case, so a link to a directory in such a place is reported as a link.
  if (located->found->kind == core::FileKind::kDirectory)
    return core::Failure{msg::kFlowDirectory, {msg::kFlowDirectoryHint}};
  // Read errors get a different hint from lookup errors, so the user can tell a wrong path from an
  // unreadable file.
  auto text = core::ReadWholeFile(*located);
  if (!text.ok()) return core::Failure{text.error(), {msg::kFlowReadHint}};
  // Only a zero-byte file is rejected here; a file holding a single newline passes and is sent to
  // the engine.
  if (text->empty()) return core::Failure{msg::kFlowEmpty, {msg::kFlowEmptyHint}};
  return text;
}

// The stored secret is read before any task manager exists, so a failure here shows no task and
// dials nothing.
core::Status run(const Runtime& runtime, RunOptions& options) {
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  service::ApiService api = EngineOf(runtime, *secret);
  // Built before the tasks so that its destructor runs on every return below, including when a
  // step fails.
  const DisconnectAtEnd disconnect(api.Socket);
  // The step lambdas capture this reference, which is valid because tasks.Execute finishes before
  // run returns.
  const RunOptions& o = options;

  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;
  // What the steps hand on.
  struct {
    std::string flow;          // the flow file's text
    std::string project_name;  // the project the engine made of it
  } state;

  tasks.AddTask(msg::kInitiateTask)
      .AddStep(msg::kFlowStep, [&state, &o](const core::Context&, console::Progress&) -> core::Status {
        auto flow = ReadFlow(o.Path);
        if (!flow.ok()) return flow.failure();
        state.flow = std::move(flow).value();
        return {};
      });

  // Connecting is its own task, so a refused or timed-out handshake fails the Api step before any
  // flow is posted.
  tasks.AddTask(msg::kConnectTask).AddStep(msg::kApiStep, ConnectSocketAction(api.Socket));

  tasks.AddTask(msg::kCreateTask)
      .AddStep(msg::kProjectStep,
               [&tasks, &state, &api, &o](const core::Context& ctx, console::Progress& progress) -> core::Status {
                 // The listener lives only inside this step, and the Start step does not receive
                 // its callbacks; events that arrive after the step returns must not reach this
                 // step's progress line.
                 StepListener listener(api.Socket);
                 if (core::Status listening =
                         listener.Listen(ctx, {.ImageEvent =
                                                   [&progress](std::string_view image, std::string_view label) {
                                                     // Label comes before image, so a pull of nginx:1
                                                     // labelled "pulled" shows as "(pulled nginx:1)".
                                                     progress.SetMessage(fmt::format(msg::kEventMessage, label, image));
                                                   },
                                               .ContainerInformation =
                                                   [&progress](std::string_view name, std::string_view status) {
                                                     progress.SetMessage(fmt::format(msg::kEventMessage, name, status));
                                                   }});
                     !listening.ok()) {
                   return listening;
                 }
                 // Set before the request, so the line shows the creating message until the first
                 // event replaces it.
                 progress.SetMessage(msg::kCreatingMessage);
                 // The profile is sent even when empty, and the flow text goes out unchanged as
                 // the request body.
                 auto project = api.Http.CreateProject(ctx, o.Profile, state.flow);
                 if (!project.ok()) return project.failure();
                 // Kept for the Start step, whose request is built from this name when that step
                 // runs.
                 state.project_name = project->Name;
                 // Output rows are added here rather than after Start, so they still appear when
                 // Start is skipped.
                 tasks.AddOutput({
                     {msg::kNameKey, project->Name},
                     {msg::kImagesKey, ProjectImages(*project)},
                     {msg::kContainersKey, ProjectContainers(*project)},
                 });
                 return {};
               });

  // A skipped task is still listed and marked as skipped, but its step and its PUT request never
  // run.
  tasks.AddTaskWithOptions(msg::kStartTask, {.Skipped = o.NoStart})
      .AddStep(msg::kProjectStep,
               FollowedRequestAction(
                   api.Socket, msg::kStartingMessage,
                   [&state, &api](const core::Context& ctx) { return api.Http.StartProject(ctx, state.project_name); },
                   runtime.waits.after_request));

  // Runs the tasks in order and returns the first failing step's status, or success.
  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewRunCommand(World& world) {
  // Shared so that the flag bindings and the run lambda point at the same object, and it lives as
  // long as the command.
  auto options = std::make_shared<RunOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kRunUse,
      .aliases = {std::begin(msg::kRunAliases), std::end(msg::kRunAliases)},
      .short_help = msg::kRunShort,
      .long_help = msg::kRunLong,
      .args = cli::MinimumOneArg(msg::kRequiresFlowPath),
      .run =
          [options, &world](const cli::Invocation& invocation) {
            // MinimumOneArg makes sure an argument is present; without one the parser fails with
            // "Requires the flow path" and this lambda does not run.
            options->Path = FirstArg(invocation.args);
            return run(RuntimeOf(invocation, world), *options);
          },
      .arg_completion = cli::ArgCompletion::kFiles,
  });
  command->Flags().BindText(msg::kProfileFlag, 'p', &options->Profile, msg::kProfileUsage);
  command->Flags().BindBool(msg::kNoStartFlag, 'N', &options->NoStart, msg::kNoStartUsage);
  return command;
}

}  // namespace cmd
