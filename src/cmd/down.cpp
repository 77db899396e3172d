/*
 * Takes the local engine down by queuing three tasks on one task manager and running them in
 * order: stop, remove and finish. The stop and remove tasks get one step for each container chosen
 * by the extensions, and only they take the no-strict setting. The finish task may terminate a
 * recorded compute unit, then always clears the engine settings. Before anything is queued, the
 * stored secret is decrypted and the Docker and compute API clients are built, and any failure
 * there returns at once. NewDownCommand refills the options from the store on every run and then
 * calls down.
 */
#include "cmd/down.h"

#include <memory>

#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "docker/docker.h"
#include "platform/korvan.h"

namespace cmd {

using namespace std::chrono_literals;

// The options are changed in place: Secret becomes its decrypted form and an empty Extensions
// becomes the defaults. The finish steps read `o` by reference, so it must stay alive until
// Execute returns.
core::Status down(const Runtime& runtime, DownOptions& options) {
  const core::Context& ctx = runtime.context;
  World& world = runtime.world;
  DownOptions& o = options;
  // A failure here returns before any task is added, so no container is touched.
  auto secret = world.secrets.DecryptOrPlain(o.Secret);
  if (!secret.ok()) return secret.status();
  o.Secret = std::move(secret).value();
  // An empty stored value still selects containers, through the default extensions.
  if (o.Extensions.empty()) o.Extensions = service::kDefaultExtensions;
  auto docker_result = service::MakeDockerService(ctx, world.docker, world.search_path);
  if (!docker_result.ok()) return docker_result.failure();
  // Each step lambda holds its own copy of the shared pointer, so the clients live as long as the
  // steps that use them.
  const auto docker = std::make_shared<service::DockerService>(std::move(docker_result).value());
  const auto api = std::make_shared<korvan::ApiService>(korvan::MakeApiService(world.endpoints.compute_api));

  auto manager = runtime.NewTaskManager();

  auto& stop = manager->AddTaskWithOptions(msg::kStopTask, {.NoStrict = o.NoStrict});
  auto& remove = manager->AddTaskWithOptions(msg::kRemoveTask, {.NoStrict = o.NoStrict});
  // One pass over StopOrder adds matching steps to both tasks, so containers are removed in the
  // same order they were stopped. A container that the extensions do not choose is skipped in both
  // tasks.
  for (const service::EngineContainer* engine : service::StopOrder()) {
    if (!service::IsChosen(*engine, o.Extensions)) continue;
    // The name is copied into a std::string that the lambdas own.
    const std::string name(engine->name);
    stop.AddStep(std::string(engine->label), [docker, name](const core::Context& step_ctx, console::Progress&) {
      return docker->StopContainer(step_ctx, name);
    });
    remove.AddStep(std::string(engine->label), [docker, name](const core::Context& step_ctx, console::Progress&) {
      return docker->RemoveContainer(step_ctx, name);
    });
  }

  auto& finish = manager->AddTask(msg::kFinishTask);
  // This is decided once, before Execute. With an empty pointer there is no terminate step, and
  // the three compute-unit keys below are left as they are.
  const bool with_unit = !o.ComputeUnit.empty();
  if (with_unit) {
    finish
        .AddStep(msg::kComputeUnitStep,
                 [api, ctx, &o](const core::Context&, console::Progress&) -> core::Status {
                   // The command's context, not the step's: the step's
                   // limit does not reach the request.
                   return api->TerminateComputeUnit(ctx, {o.ComputeUnit, o.Secret}).status();
                 })
        .Context.Timeout = 15s;
  }
  finish.AddStep(msg::kConfigStep, [&world, with_unit](const core::Context&, console::Progress&) -> core::Status {
    // Volume, secret and extensions are always reset to empty, and the compute-unit keys only when
    // a unit was recorded.
    config::Values values{{config::kVolume, ""}, {config::kSecret, ""}, {config::kExtensions, ""}};
    if (with_unit) {
      values[config::kComputeUnitPointer] = "";
      values[config::kComputeUnitProtocol] = "";
      values[config::kComputeUnitIp] = "";
    }
    if (auto written = world.store.ResetConfig(values); !written.ok()) return written.failure();
    return {};
  });

  return manager->Execute();
}

// The run closure and the flag binding share the same options. The flag sets NoStrict when
// arguments are parsed, and run fills in the rest.
std::unique_ptr<cli::Command> NewDownCommand(World& world) {
  auto options = std::make_shared<DownOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kDownUse,
      .short_help = msg::kDownShort,
      .long_help = msg::kDownLong,
      .args = cli::NoArgs(),
      .run =
          [options, &world](const cli::Invocation& invocation) {
            // These fields are read again from the store on each run, so the decrypted secret and
            // default extensions that down writes into the options never carry over to a later
            // run.
            options->Secret = world.store.GetConfigAsString(config::kSecret);
            options->Extensions = world.store.GetConfigAsString(config::kExtensions);
            options->ComputeUnit = world.store.GetConfigAsString(config::kComputeUnitPointer);
            return down(RuntimeOf(invocation, world), *options);
          },
  });
  command->Flags().BindBool(msg::kNoStrictFlag, 'N', &options->NoStrict, msg::kNoStrictUsage);
  return command;
}

}  // namespace cmd
