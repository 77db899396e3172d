/*
 * Brings up the local engine in two phases. SettleUpOptions first rewrites the UpOptions in place.
 * It turns AUTO and the keywords into stored or default values and rejects bad ones before Docker
 * is touched. up then connects to Docker and queues the Download, Initiate, Start and Finish tasks
 * on a task manager that runs them in that order. The step lambdas hold references to the same
 * UpOptions, so values the Initiate step writes back after registering or attaching a compute unit
 * are what the Start and Finish steps read. The configuration is written only by the last step, so
 * any earlier failure leaves it untouched.
 */
#include "cmd/up.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cmd/messages.h"
#include "config/config.h"
#include "config/host.h"
#include "console/task.h"
#include "core/address.h"
#include "core/text.h"
#include "docker/docker.h"
#include "platform/korvan.h"
#include "secret/encryption.h"
#include "secret/secret.h"

namespace cmd {

namespace {

using namespace std::chrono_literals;

// Keywords are matched through IsKeyword without regard to case, so "auto", "Auto" and "AUTO" all
// match.
constexpr char kAuto[] = "AUTO";
// Also the canonical spelling written back into the options; the Initiate step compares against it
// exactly.
constexpr char kNew[] = "NEW";
constexpr char kIgnore[] = "IGNORE";
constexpr char kHttp[] = "HTTP";
constexpr char kHttps[] = "HTTPS";
// A generated secret starts with this prefix and is cut to kSecretLength characters, so a fresh
// secret is 32 characters beginning with "self.".
constexpr char kSecretPrefix[] = "self.";
constexpr std::size_t kSecretLength = 32;
// Passed in every engine container's settings; in the tests the sync container's environment ends
// with TMB_SYNC_MAX_OPS=4.
constexpr int kSyncMaxOperations = 4;

bool IsKeyword(std::string_view value, std::string_view keyword) { return core::EqualsIgnoreCase(value, keyword); }

// Only these three statuses allow attaching; any other status, RUNNING included, makes AttachUnit
// fail with the not-available hint.
bool IsUnitStatusUsable(std::string_view status) {
  return status == "PENDING" || status == "PREPARING" || status == "READY";
}

// The four compute platform credentials of the signed-in user.
struct Login {
  korvan::Scope ns;
  korvan::Scope user;
};

// Each stored secret goes through DecryptOrPlain, so a value that does not decrypt is used as
// stored, and a decryption failure is returned as is. If either pointer or either secret is empty,
// the result is the login-required failure with its hint.
core::Result<Login> ReadLogin(const World& world) {
  const config::Store& store = world.store;
  auto ns_secret = world.secrets.DecryptOrPlain(store.GetConfigAsString(config::kNamespaceSecret));
  if (!ns_secret.ok()) return ns_secret.failure();
  auto user_secret = world.secrets.DecryptOrPlain(store.GetConfigAsString(config::kUserSecret));
  if (!user_secret.ok()) return user_secret.failure();
  Login login{
      {store.GetConfigAsString(config::kNamespacePointer), std::move(ns_secret).value()},
      {store.GetConfigAsString(config::kUserPointer), std::move(user_secret).value()},
  };
  if (login.ns.Pointer.empty() || login.ns.Secret.empty() || login.user.Pointer.empty() || login.user.Secret.empty()) {
    return core::Failure{msg::kLoginRequired, {msg::kLoginRequiredHint}};
  }
  return login;
}

// Registers this machine as a new compute unit.
core::Status RegisterUnit(const core::Context& ctx, const korvan::ApiService& api, const Login& login, UpOptions& o,
                          console::Progress& progress) {
  progress.SetMessage(msg::kCreatingMessage);
  const std::string hostname = config::GetHostname();
  const std::string arch = config::GetCpuArch();
  const std::int64_t disk = config::GetDiskSpace(o.Volume);
  auto types = api.GetComputeTypes(ctx, login.ns, {korvan::kStateActive, korvan::kProviderSelf, arch, 0, 0});
  if (!types.ok()) return types.failure();
  const korvan::ComputeType* chosen = nullptr;
  // A type qualifies when its CPU or its Memory is zero, and the loop keeps overwriting chosen.
  // With types A(0,0), B(2,4), C(0,8) it ends on C; with only (2,4) it stays null and the call
  // fails with kNoComputeType.
  for (const auto& type : types->List) {
    if (type.CPU == 0 || type.Memory == 0) chosen = &type;  // the last one that qualifies
  }
  if (chosen == nullptr) return core::Fail(msg::kNoComputeType, {msg::kNoComputeTypeHint});
  // Sent with the user's scope. It carries the hostname, the chosen type, the volume's disk space,
  // the settled protocol and IP (possibly the literal AUTO), the extensions split on commas and
  // the settled secret.
  auto unit = api.CreateComputeUnit(ctx, login.user,
                                    {hostname, chosen->Pointer, disk, o.ComputeUnitProtocol, o.ComputeUnitIp,
                                     core::Split(o.Extensions, ','), o.Secret});
  if (!unit.ok()) return unit.failure();
  // The platform's answer replaces the settled values, so the later steps and the stored
  // configuration use the unit's real pointer, protocol and IP instead of NEW or AUTO.
  o.ComputeUnit = unit->Pointer;
  o.ComputeUnitProtocol = unit->Protocol;
  o.ComputeUnitIp = unit->IP;
  return {};
}

// Attaches to the existing compute unit o.ComputeUnit and takes its secret.
core::Status AttachUnit(const core::Context& ctx, const korvan::ApiService& api, const Login& login, UpOptions& o,
                        console::Progress& progress) {
  progress.SetMessage(msg::kFindingMessage);
  korvan::Scope unit_scope{o.ComputeUnit, ""};
  auto unit = api.GetComputeUnit(ctx, login.user, unit_scope);
  if (!unit.ok()) return unit.failure();
  // Checked in this order: provider, then state, then status. A unit that is not self-provided
  // fails before its state is looked at, and the last two checks share kNotAvailable but differ in
  // hint.
  if (unit->Type.Provider != korvan::kProviderSelf) return core::Fail(msg::kNotSelf, {msg::kNotSelfHint});
  if (unit->State != korvan::kStateActive) return core::Fail(msg::kNotAvailable, {msg::kNotActiveHint});
  if (!IsUnitStatusUsable(unit->Status)) return core::Fail(msg::kNotAvailable, {msg::kNotAvailableHint});
  // As with a new unit, the unit's own pointer, protocol and IP override whatever settling chose.
  o.ComputeUnit = unit->Pointer;
  o.ComputeUnitProtocol = unit->Protocol;
  o.ComputeUnitIp = unit->IP;
  o.Secret = unit_scope.Secret;
  return {};
}

// Creates the engine's data directory, with its missing parents, when it is
// missing, and gives it (not the parents) to the app user; an existing
// directory is used as it is. A path that cannot be reached as a directory
// without following a link that another user could have planted fails: the
// engine's containers would write through it.
core::Status PrepareVolume(const config::Store& store, const std::string& volume) {
  // The owner is looked up before anything is opened, so a failure here creates no directory.
  auto owner = store.AppOwner(volume);
  if (!owner.ok()) return core::Fail(owner.error(), {msg::kVolumeOwnerHint});
  auto dir = core::Directory::Open(volume, {.missing = core::MissingDirectory::kMakeAll});
  if (!dir.ok()) return core::Fail(dir.error(), {msg::kVolumeCreateHint});
  if (auto given = dir->GiveIfMade(*owner); !given.ok()) return core::Fail(given.error(), {msg::kVolumeOwnerHint});
  return {};
}

}  // namespace

// Order matters. The unit is settled before the protocol because an empty protocol defaults to
// HTTPS only with a unit. The protocol is settled before the IP because a private IP is refused
// only under HTTPS. Each AUTO reads the stored value, which may itself be empty and then falls to
// the default that follows.
core::Status SettleUpOptions(UpOptions& o, const World& world) {
  const config::Store& store = world.store;
  if (IsKeyword(o.Volume, kAuto)) o.Volume = store.GetConfigAsString(config::kVolume);
  // With nothing stored, the volume is the directory "volume" under the configuration directory.
  if (o.Volume.empty()) o.Volume = store.ConfigDir() + "/volume";

  if (IsKeyword(o.Secret, kAuto)) {
    auto stored = world.secrets.DecryptOrPlain(store.GetConfigAsString(config::kSecret));
    if (!stored.ok()) return stored.status();
    o.Secret = std::move(stored).value();
  }
  // Reached both when AUTO found nothing stored and when the secret was given empty. A generated
  // value longer than 32 characters keeps only its first 32.
  if (o.Secret.empty()) {
    auto generated = secret::NewSecret(kSecretPrefix);
    if (!generated.ok()) return generated.failure();
    o.Secret = generated->substr(0, kSecretLength);
  }

  // AUTO with no stored pointer turns into NEW, so a first up with AUTO registers a new unit.
  if (IsKeyword(o.ComputeUnit, kAuto)) {
    o.ComputeUnit = store.GetConfigAsString(config::kComputeUnitPointer);
    if (o.ComputeUnit.empty()) o.ComputeUnit = kNew;
  }
  // IGNORE clears the field, and an empty field means no compute unit for the rest of up.
  if (IsKeyword(o.ComputeUnit, kIgnore)) o.ComputeUnit.clear();
  if (!o.ComputeUnit.empty()) {
    if (IsKeyword(o.ComputeUnit, kNew)) {
      o.ComputeUnit = kNew;
    } else if (!core::IsUuid(o.ComputeUnit)) {
      return core::Fail(fmt::format(msg::kInvalidComputeUnit, o.ComputeUnit), {msg::kInvalidComputeUnitHint});
    }
    // A compute unit, new or existing, requires the proxy extension in o.Extensions.
    if (!service::HasExtension(o.Extensions, service::kProxyExtension))
      return core::Fail(msg::kNoProxy, {msg::kNoProxyHint});
  }
  const bool with_unit = !o.ComputeUnit.empty();

  if (IsKeyword(o.ComputeUnitProtocol, kAuto)) {
    o.ComputeUnitProtocol = store.GetConfigAsString(config::kComputeUnitProtocol);
  }
  if (o.ComputeUnitProtocol.empty()) {
    // With no flag and nothing stored, this gives HTTPS with a unit and HTTP without; a given
    // "https" becomes HTTPS even without a unit.
    o.ComputeUnitProtocol = with_unit ? kHttps : kHttp;
  } else if (IsKeyword(o.ComputeUnitProtocol, kHttp) || IsKeyword(o.ComputeUnitProtocol, kHttps)) {
    o.ComputeUnitProtocol = core::AsciiUpper(o.ComputeUnitProtocol);
  } else {
    return core::Fail(fmt::format(msg::kInvalidProtocol, o.ComputeUnitProtocol), {msg::kInvalidProtocolHint});
  }

  if (IsKeyword(o.ComputeUnitIp, kAuto)) o.ComputeUnitIp = store.GetConfigAsString(config::kComputeUnitIp);
  // An empty IP becomes the literal AUTO, which RegisterUnit then sends as the unit's address.
  if (o.ComputeUnitIp.empty()) {
    o.ComputeUnitIp = kAuto;
  } else {
    const auto ip = core::ParseIp(o.ComputeUnitIp);
    if (!ip || !ip->V4()) return core::Fail(fmt::format(msg::kInvalidIp, o.ComputeUnitIp), {msg::kInvalidIpHint});
    if (ip->IsPrivate() && o.ComputeUnitProtocol == kHttps) return core::Fail(msg::kPrivateIp, {msg::kPrivateIpHint});
  }
  return {};
}

namespace {

using DockerPtr = std::shared_ptr<service::DockerService>;

// Task Download: a pull of each chosen engine image, unless skipped.
void AddDownloadTask(console::TaskManager& manager, const DockerPtr& docker, const UpOptions& o) {
  // When skipped, the task's header is still shown, marked as skipped, but none of its pulls run.
  auto& download = manager.AddTaskWithOptions(msg::kDownloadTask, {.Skipped = o.NoDownload});
  // Images are pulled in kEngine order, which differs from the start order. Each step copies the
  // shared Docker pointer, keeping the service alive as long as the step.
  for (const service::EngineContainer& engine : service::kEngine) {
    if (!service::IsChosen(engine, o.Extensions)) continue;
    download
        .AddStep(std::string(engine.label),
                 [docker, &engine](const core::Context& step_ctx, console::Progress& progress) {
                   return docker->PullImage(step_ctx, std::string(engine.image), ShowOn(progress));
                 })
        .Context.Timeout = engine.pull_limit;
  }
}

// Task Initiate: the network, the volume directory and, when asked for, the
// compute unit (registered anew or attached), which settles o's unit.
void AddInitiateTask(console::TaskManager& manager, const DockerPtr& docker, UpOptions& o, World& world) {
  auto& initiate = manager.AddTask(msg::kInitiateTask);
  // The network step is capped at 5 seconds through its step context.
  initiate
      .AddStep(msg::kNetworkStep,
               [docker](const core::Context& step_ctx, console::Progress&) { return docker->CreateNetwork(step_ctx); })
      .Context.Timeout = 5s;
  // Reads o.Volume when the step runs, which is after settling has fixed it.
  initiate.AddStep(msg::kVolumeStep, [&o, &world](const core::Context&, console::Progress&) {
    return PrepareVolume(world.store, o.Volume);
  });
  // With no compute unit, the Initiate task has just the network and volume steps.
  if (o.ComputeUnit.empty()) return;
  initiate
      .AddStep(msg::kComputeUnitStep,
               [&o, &world](const core::Context& step_ctx, console::Progress& progress) -> core::Status {
                 const auto api = korvan::MakeApiService(world.endpoints.compute_api);
                 auto login = ReadLogin(world);
                 if (!login.ok()) return login.failure();
                 return o.ComputeUnit == kNew ? RegisterUnit(step_ctx, api, *login, o, progress)
                                              : AttachUnit(step_ctx, api, *login, o, progress);
               })
      .Context.Timeout = 15s;
}

// Task Start: each chosen container created and started, in start order.
void AddStartTask(console::TaskManager& manager, const DockerPtr& docker, const UpOptions& o) {
  auto& start = manager.AddTask(msg::kStartTask);
  // Containers start in StartOrder, and unchosen extensions are skipped. Each step's timeout is
  // the engine's own start limit.
  for (const service::EngineContainer* engine : service::StartOrder()) {
    if (!service::IsChosen(*engine, o.Extensions)) continue;
    start
        .AddStep(std::string(engine->label),
                 [docker, engine, &o](const core::Context& step_ctx, console::Progress& progress) -> core::Status {
                   // Built when the step runs, so the secret and unit pointer are those the
                   // Initiate step may have rewritten. The HTTPS switch follows the settled
                   // protocol whether or not a unit exists.
                   const service::EngineSettings settings{
                       .volume = o.Volume,
                       .secret = o.Secret,
                       .docker_socket = docker->host(),
                       .extensions = o.Extensions,
                       .compute_unit_pointer = o.ComputeUnit,
                       .https = o.ComputeUnitProtocol == kHttps ? service::Https::kOn : service::Https::kOff,
                       .sync_max_operations = kSyncMaxOperations,
                   };
                   // A failed create returns before the start, so a step never starts a container
                   // it could not create.
                   if (auto created = docker->CreateContainer(step_ctx, engine->define(*engine, settings));
                       !created.ok()) {
                     return created;
                   }
                   return docker->StartContainer(step_ctx, std::string(engine->name), ShowOn(progress));
                 })
        .Context.Timeout = engine->start_limit;
  }
}

// Task Finish: the compute unit told it is ready, when there is one, and
// the configuration written.
void AddFinishTask(console::TaskManager& manager, const UpOptions& o, World& world) {
  // Computed once when the task is built, after settling, and copied into the config step.
  const bool with_unit = !o.ComputeUnit.empty();
  auto& finish = manager.AddTask(msg::kFinishTask);
  if (with_unit) {
    finish
        .AddStep(msg::kComputeUnitStep,
                 [&o, &world](const core::Context& step_ctx, console::Progress&) -> core::Status {
                   // Marks the unit ready using its settled pointer and the secret that was
                   // settled or taken from an attached unit.
                   return korvan::MakeApiService(world.endpoints.compute_api)
                       .ReadyComputeUnit(step_ctx, {o.ComputeUnit, o.Secret})
                       .status();
                 })
        .Context.Timeout = 15s;
  }
  // As the last step, it runs only when every earlier step succeeded, so a failed up writes no
  // configuration.
  finish.AddStep(msg::kConfigStep, [&o, &world, with_unit](const core::Context&, console::Progress&) -> core::Status {
    auto encrypted = world.secrets.Encrypt(o.Secret);
    if (!encrypted.ok()) return encrypted.failure();
    // Volume, secret and extensions are always written. The three unit keys are written only when
    // a unit was used.
    config::Values values{
        {config::kVolume, o.Volume},
        {config::kSecret, *encrypted},
        {config::kExtensions, o.Extensions},
    };
    if (with_unit) {
      values[config::kComputeUnitPointer] = o.ComputeUnit;
      values[config::kComputeUnitProtocol] = o.ComputeUnitProtocol;
      values[config::kComputeUnitIp] = o.ComputeUnitIp;
    }
    if (auto written = world.store.SetConfig(values); !written.ok()) return written.failure();
    return {};
  });
}

}  // namespace

core::Status up(const Runtime& runtime, UpOptions& options) {
  World& world = runtime.world;
  // Settling comes before the Docker connection, so invalid options fail without any request to
  // the daemon and without any task output.
  if (auto settled = SettleUpOptions(options, world); !settled.ok()) return settled;
  auto docker_result = service::MakeDockerService(runtime.context, world.docker, world.search_path);
  if (!docker_result.ok()) return docker_result.failure();
  // Shared so that every step lambda can keep the service alive by copying the pointer.
  const auto docker = std::make_shared<service::DockerService>(std::move(docker_result).value());

  auto manager = runtime.NewTaskManager();
  AddDownloadTask(*manager, docker, options);
  AddInitiateTask(*manager, docker, options, world);
  AddStartTask(*manager, docker, options);
  AddFinishTask(*manager, options, world);
  // Every lambda holds options and world by reference. Both stay valid because Execute runs to its
  // end before up returns.
  return manager->Execute();
}

std::unique_ptr<cli::Command> NewUpCommand(World& world) {
  // Shared between the flag bindings and the run lambda, so the flags write into the same
  // UpOptions that up later settles. world is captured by reference and must outlive the command.
  auto options = std::make_shared<UpOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kUpUse,
      .short_help = msg::kUpShort,
      .long_help = msg::kUpLong,
      .args = cli::NoArgs(),
      .run = [options,
              &world](const cli::Invocation& invocation) { return up(RuntimeOf(invocation, world), *options); },
  });
  cli::FlagSet& flags = command->Flags();
  // Volume and secret default to AUTO through UpOptions; the three compute-unit flags have no
  // short letter.
  flags.BindText(msg::kVolumeFlag, 'v', &options->Volume, msg::kVolumeUsage).MarkDirectoryName();
  flags.BindText(msg::kSecretFlag, 's', &options->Secret, msg::kSecretUsage).MarkSecret();
  flags.BindText(msg::kExtensionsFlag, 'e', &options->Extensions, msg::kExtensionsUsage);
  flags.BindBool(msg::kNoDownloadFlag, 'N', &options->NoDownload, msg::kNoDownloadUsage);
  flags.BindText(msg::kComputeUnitFlag, 0, &options->ComputeUnit, msg::kComputeUnitUsage);
  flags.BindText(msg::kComputeUnitProtocolFlag, 0, &options->ComputeUnitProtocol, msg::kComputeUnitProtocolUsage);
  flags.BindText(msg::kComputeUnitIpFlag, 0, &options->ComputeUnitIp, msg::kComputeUnitIpUsage);
  return command;
}

}  // namespace cmd
