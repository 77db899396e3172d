/*
 * Runs the update command as one task with one step, which calls update::UpdateBinary with the
 * world's update options and a progress display, then adds an output line only on success.
 * NewUpdateCommand wraps it in a command that takes no arguments.
 */
#include "cmd/update.h"

#include "cmd/messages.h"

namespace cmd {

core::Status update(const Runtime& runtime) {
  const update::UpdateOptions& options = runtime.world.endpoints.update;
  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;
  tasks.AddTask(msg::kConnectTask)
      .AddStep(msg::kDownloadStep, [&tasks, &options](const core::Context& ctx, console::Progress& progress) {
        if (core::Status updated = update::UpdateBinary(ctx, msg::kProductName, ShowOn(progress), options);
            !updated.ok()) {
          return updated;
        }
        tasks.AddOutput({{"", msg::kUpdated}});
        return core::Status();
      });
  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewUpdateCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kUpdateUse,
      .short_help = msg::kUpdateShort,
      .long_help = msg::kUpdateLong,
      .args = cli::NoArgs(),
      .run = [&world](const cli::Invocation& invocation) { return update(RuntimeOf(invocation, world)); },
  });
}

}  // namespace cmd
