/*
 * Helpers shared by the engine commands: reading the stored secret, making the engine clients, and
 * building console actions for the engine socket. FollowedRequestAction ties the others together.
 * It installs a StepListener whose ContainerEventsOn callback writes each event to the step's
 * progress line, shows the message, runs the request, and then uses WaitFor so trailing events can
 * still appear. The listener is removed when the StepListener leaves scope.
 */
#include "cmd/engine_steps.h"

#include <fmt/format.h>

#include <utility>

#include "cmd/messages.h"
#include "config/config.h"
#include "core/text.h"

namespace cmd {

core::Result<std::string> StoredEngineSecret(const Runtime& runtime) {
  const World& world = runtime.world;
  return world.secrets.DecryptOrPlain(world.store.GetConfigAsString(config::kSecret));
}

service::ApiService EngineOf(const Runtime& runtime, const std::string& secret) {
  return service::MakeApiService(secret, runtime.world.endpoints.engine);
}

core::Status StepListener::Listen(const core::Context& ctx, service::ApiSocketServiceListener listener) {
  return socket_.Listen(ctx, std::move(listener));
}

service::ApiSocketServiceListener ContainerEventsOn(console::Progress& progress) {
  // Progress is captured by reference, so this listener must not outlive the step; StepListener's
  // destructor makes sure of that.
  return {.ContainerEvent = [&progress](std::string_view container, std::string_view label) {
    progress.SetMessage(fmt::format(msg::kEventMessage, label, container));
  }};
}

core::Status WaitFor(const core::Context& ctx, std::chrono::milliseconds duration) {
  // SleepFor returns true when the whole duration passed. Otherwise the context ended first, and
  // its error is used, with kCanceled standing in when Err is empty so the failure always has
  // text.
  if (ctx.SleepFor(duration)) return {};
  std::string error = ctx.Err();
  if (error.empty()) error = core::Context::kCanceled;
  return core::Fail(std::move(error));
}

console::Action ConnectSocketAction(service::ApiSocketService& socket) {
  // The socket is captured by reference and must outlive the action.
  return [&socket](const core::Context& ctx, console::Progress&) { return socket.Connect(ctx); };
}

console::Action FollowedRequestAction(service::ApiSocketService& socket, std::string_view message,
                                      std::function<core::Status(const core::Context&)> request,
                                      std::chrono::milliseconds wait) {
  // The message is copied into a std::string because the view may not outlive this call, and the
  // request is moved in.
  return [&socket, message = std::string(message), request = std::move(request), wait](
             const core::Context& ctx, console::Progress& progress) -> core::Status {
    // The guard is declared before Listen, so listening stops on every return below, including a
    // failed Listen or a failed request.
    StepListener listener(socket);
    if (core::Status listening = listener.Listen(ctx, ContainerEventsOn(progress)); !listening.ok()) return listening;
    progress.SetMessage(message);
    // A failed request returns at once, without the trailing wait.
    if (core::Status done = request(ctx); !done.ok()) return done;
    return WaitFor(ctx, wait);
  };
}

std::string ProjectImages(const service::Project& project) {
  std::vector<std::string> images;
  images.reserve(project.Services.size());
  // Adds one entry per service, in the map's iteration order, and keeps duplicate images.
  for (const auto& [name, service] : project.Services) images.push_back(service.Image);
  return core::Join(images, msg::kListSeparator);
}

std::string ProjectContainers(const service::Project& project) {
  std::vector<std::string> names;
  names.reserve(project.Containers.size());
  for (const auto& container : project.Containers) names.push_back(container.Name);
  return core::Join(names, msg::kListSeparator);
}

}  // namespace cmd
