#pragma once
// The engine's realtime socket: live events (images being pulled, containers
// changing state, container events) handed to the current listener's
// callbacks while a command waits on a long request of the engine API.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/status.h"

namespace service {

/// The socket the product dials.
inline constexpr char kEngineSocketUrl[] = "ws://localhost:9103/realtime/";

/// Receives the two texts of one event.
using EventCallback = std::function<void(std::string_view first, std::string_view second)>;

/// The callbacks of a listener; each may be empty.
struct ApiSocketServiceListener {
  /// (image, label), for events whose name begins with "image".
  EventCallback ImageEvent;
  /// (container name, status), for events whose name begins with
  /// "container:information".
  EventCallback ContainerInformation;
  /// (container, label), for events whose name begins with "container:event".
  EventCallback ContainerEvent;
};

/// What one received message means.
struct SocketEvent {
  enum class Kind {
    kDrop,                  // read and ignored
    kEnd,                   // not a message: reading ends
    kImage,                 // ImageEvent(first, second)
    kContainerInformation,  // ContainerInformation(first, second)
    kContainerEvent,        // ContainerEvent(first, second)
  };
  Kind kind = Kind::kDrop;
  std::string first;
  std::string second;
};

/// Decodes one message {"event": <text>, "payload": <any>}; only its first
/// JSON value counts. It ends reading when it is not JSON (nested deeper
/// than net::kMaxJsonDepth counts as not JSON) or not an object,
/// or when "event" is neither a text nor null. It is an event when the name
/// begins with one of the three prefixes and the payload is an object whose
/// two members for that prefix ("image"/"label", "name"/"status",
/// "container"/"label") are non-empty texts; anything else is dropped.
[[nodiscard]] SocketEvent DecodeSocketMessage(std::string_view message);

/// How long the engine may take to open the socket, from connecting through
/// its answer to the opening handshake. The engine runs on this machine and
/// answers at once when it is up; one that accepts the connection and stays
/// silent this long is stuck, and the command says so instead of waiting.
inline constexpr std::chrono::seconds kEngineHandshakeLimit{10};

struct ApiSocketOptions {
  std::string url = kEngineSocketUrl;
  /// The pause between keep-alive pings; the first one goes out this long
  /// after Connect.
  std::chrono::milliseconds keep_alive{std::chrono::seconds(20)};
  /// A larger message ends the reading.
  std::size_t max_message_bytes = std::size_t{1} << 20;
  /// The limit of Connect's dial; an open socket has none.
  std::chrono::milliseconds handshake_limit{kEngineHandshakeLimit};
};

/// The client of the engine's realtime socket, unconnected until Connect.
///
/// Threads: a connected service owns two threads, the socket's I/O thread
/// ("ws-io": reading and writing) and a dispatcher ("engine-events"), which
/// calls the callbacks one at
/// a time, in order of arrival, and sends the keep-alive pings. The reader
/// never waits for a callback: while one runs, at most one undelivered event
/// per callback is kept, a newer one replacing the older (each event's text
/// replaces the previous one on a progress line anyway). Connect, Listen,
/// StopListening and Disconnect are called by one thread (the command's), not
/// from a callback; callbacks must not block for long.
class ApiSocketService {
 public:
  explicit ApiSocketService(std::string secret, ApiSocketOptions options = {});
  /// Disconnects.
  ~ApiSocketService();
  ApiSocketService(ApiSocketService&&) noexcept;
  ApiSocketService& operator=(ApiSocketService&&) noexcept;

  /// Opens the socket with the secret in the X-SECRET-KEY header of the
  /// handshake, under `ctx` and the handshake limit, and starts reading and
  /// the keep-alive. Failures (the dial's error, "dial <url>: <reason>")
  /// carry "Please ensure that the tembra api is running", and "Please
  /// ensure that the secret is correct" too when the engine answered the
  /// handshake with 401; a handshake that runs out of its limit got no
  /// answer and has the first hint only. Connecting a connected service
  /// fails.
  [[nodiscard]] core::Status Connect(const core::Context& ctx);

  /// Makes `listener` the current one, whole: callbacks it leaves empty are
  /// empty from now on. Events received before, not delivered yet, are
  /// dropped; when Listen returns, no callback of the earlier listener is
  /// running or will run. Then sends the subscription {"event":"watch",
  /// "payload":"*"} and waits (under `ctx`) until it is written; a write
  /// failure comes back without hints. Fails when not connected.
  [[nodiscard]] core::Status Listen(const core::Context& ctx, ApiSocketServiceListener listener);

  /// Removes the current listener, with the same guarantee as Listen, and
  /// sends nothing: for a step whose callbacks must not outlive it.
  void StopListening();

  /// Closes the connection at once, without a closing handshake, and stops
  /// both threads; no callback runs after it returns. Returns the result of
  /// closing, which callers may ignore; does nothing on a service that is not
  /// connected. Never waits on the engine.
  core::Status Disconnect();

  /// True between a successful Connect and Disconnect.
  [[nodiscard]] bool connected() const;
  /// Messages read since Connect and already queued or dropped; for
  /// diagnostics. Any thread.
  [[nodiscard]] std::uint64_t received() const;

  struct State;

 private:
  std::string secret_;
  ApiSocketOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace service
