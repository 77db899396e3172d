#pragma once
// A small WebSocket client (RFC 6455, plain ws://): dial with extra handshake
// headers, send text messages from any thread, receive every data message on
// the connection's I/O thread, and close at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/status.h"
#include "net/http_client.h"

namespace net {

/// Called on the connection's I/O thread with each received data message,
/// text and binary alike, in order of arrival; the view is valid during the
/// call only. Returning false stops reading: no more messages are read, but
/// the connection stays open for sending until Close. Must not block and
/// must not call Close (it runs on the thread that Close joins).
using WebSocketMessageHandler = std::function<bool(std::string_view message)>;

/// Called once on the I/O thread when reading has ended, with the reason: a
/// closed connection, a close frame from the server, a message over the size
/// limit, a protocol error, or the message handler's stop (reason empty).
/// Not called when Close ends the reading. Same restrictions as above.
using WebSocketEndHandler = std::function<void(const std::string& reason)>;

struct WebSocketOptions {
  /// "ws://host[:port]/path" (port 80 when not given).
  std::string url{};
  /// Sent with the opening handshake, after the standard headers.
  Fields headers{};
  /// A received message larger than this fails the connection and ends the
  /// reading; it is never held in memory whole.
  std::size_t max_message_bytes = std::size_t{1} << 20;
  /// Limit of the dial, from connecting through the server's answer to the
  /// opening handshake; zero leaves only the caller's context. An open
  /// connection has no time limit: it may stay idle.
  std::chrono::milliseconds handshake_timeout{0};
  WebSocketMessageHandler on_message{};
  WebSocketEndHandler on_end{};
};

class WebSocket;

/// The outcome of WebSocket::Dial.
struct WebSocketDial {
  /// The open connection; null on failure.
  std::unique_ptr<WebSocket> socket{};
  /// Success, or why the dial failed (no hints).
  core::Status status{};
  /// The HTTP status of a handshake answer that refused the upgrade (401,
  /// for example); 0 on success and when no answer arrived at all (a refused
  /// connection, a cancelled context).
  int http_status = 0;
};

/// One client connection. Each connection owns at most one thread, its I/O
/// thread (named "ws-io"), which runs from Dial until Close and on which
/// reading, writing and both handlers run. Send, Post and Close may be called from any thread;
/// writes are serialised on the I/O thread in the order they were queued.
class WebSocket {
 public:
  /// Resolves, connects and performs the opening handshake under `ctx` and
  /// within `options.handshake_timeout`. When `ctx` ends first the dial fails
  /// with exactly core::Context::kCanceled or kDeadlineExceeded; when the
  /// handshake limit runs out first, with "dial <url>: The socket was closed
  /// due to a timeout". On success the reading starts at once and goes on
  /// until the end handler is called or Close. Failures read
  /// "dial <url>: <reason>".
  [[nodiscard]] static WebSocketDial Dial(const core::Context& ctx, WebSocketOptions options);

  /// Closes (see Close).
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  /// Queues `text` as one text message and waits until it is written, the
  /// write fails, the connection is closed, or `ctx` ends (the message then
  /// stays queued). Must not be called from a handler.
  [[nodiscard]] core::Status Send(const core::Context& ctx, std::string text);
  /// Queues `text` as one text message without waiting; a failure to write
  /// it is ignored.
  void Post(std::string text);

  /// Closes the network connection at once, without a closing handshake,
  /// whatever reads or writes are pending, and joins the I/O thread; pending
  /// and later Sends fail. Returns the result of closing the socket; later
  /// calls do nothing and succeed. Never waits on the peer. Must not be called
  /// from a handler.
  core::Status Close();

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace net
