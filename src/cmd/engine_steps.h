#pragma once
// What the engine commands (run, projects, start, stop, terminate) share:
// the stored engine secret, the closing of the engine socket, listeners that
// show the engine's events on a step's progress line, the steps that connect
// the socket and that send one request while following container events, and
// the lists an Output line shows of a project.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/common.h"
#include "console/progress.h"
#include "console/task.h"
#include "core/context.h"
#include "core/status.h"
#include "engine/api.h"
#include "engine/records.h"
#include "engine/socket.h"

namespace cmd {

/// The configuration's "secret", decrypted; a value that does not decrypt
/// was stored in plain and is used as it is. Fails, before anything is
/// sent, when libcrypto cannot be loaded.
[[nodiscard]] core::Result<std::string> StoredEngineSecret(const Runtime& runtime);

/// Both engine clients of the world's engine, with the engine secret in
/// clear. Performs no I/O.
[[nodiscard]] service::ApiService EngineOf(const Runtime& runtime, const std::string& secret);

/// Disconnects the engine socket when the command body ends, on every way
/// out (and so before its failure is printed); nothing happens to a socket
/// that never connected.
class DisconnectAtEnd {
 public:
  explicit DisconnectAtEnd(service::ApiSocketService& socket) : socket_(socket) {}
  ~DisconnectAtEnd() { (void)socket_.Disconnect(); }
  DisconnectAtEnd(const DisconnectAtEnd&) = delete;
  DisconnectAtEnd& operator=(const DisconnectAtEnd&) = delete;

 private:
  service::ApiSocketService& socket_;
};

/// The listener of one step. Its callbacks run on the socket's dispatcher
/// thread and touch only that step's Progress, so they must not outlive the
/// step: the guard removes the listener when it ends, on every way out of
/// the step's action (also when Listen itself failed), before the Progress
/// goes. Lives on the step's thread.
class StepListener {
 public:
  explicit StepListener(service::ApiSocketService& socket) : socket_(socket) {}
  ~StepListener() { socket_.StopListening(); }
  StepListener(const StepListener&) = delete;
  StepListener& operator=(const StepListener&) = delete;

  /// Installs `listener` and subscribes; fails with the socket's error and
  /// no hints.
  [[nodiscard]] core::Status Listen(const core::Context& ctx, service::ApiSocketServiceListener listener);

 private:
  service::ApiSocketService& socket_;
};

/// A listener that shows each container event as "<label> <container>" on
/// `progress`, and nothing else.
[[nodiscard]] service::ApiSocketServiceListener ContainerEventsOn(console::Progress& progress);

/// Sleeps `duration` under `ctx`; fails with the context's error when it
/// ends first.
[[nodiscard]] core::Status WaitFor(const core::Context& ctx, std::chrono::milliseconds duration);

/// The action of step Api: connects the socket; fails with its error and
/// hints.
[[nodiscard]] console::Action ConnectSocketAction(service::ApiSocketService& socket);

/// The action of a step Project that sends one request while following
/// container events: listens for them, shows `message`, runs `request`
/// (failing with its error and hint), then stays `wait` so that trailing
/// events can still show.
[[nodiscard]] console::Action FollowedRequestAction(service::ApiSocketService& socket, std::string_view message,
                                                    std::function<core::Status(const core::Context&)> request,
                                                    std::chrono::milliseconds wait);

/// The images of the project's services, joined by ", " (in the order of
/// the services' names).
[[nodiscard]] std::string ProjectImages(const service::Project& project);
/// The names of the project's containers in the engine's order, joined by
/// ", ".
[[nodiscard]] std::string ProjectContainers(const service::Project& project);

}  // namespace cmd
