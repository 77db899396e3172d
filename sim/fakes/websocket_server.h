#pragma once
// The server side of a WebSocket connection (RFC 6455) for fakes: accepts
// an upgrade request that an HttpServer route received, then reads the
// client's masked frames and writes unmasked ones.
//
//   server->Handle("GET", "/realtime/", [](const HttpRequest& r, ResponseWriter& w) {
//     auto socket = fake::WebSocketConnection::Accept(r, w);
//     if (!socket) return;                       // answered 400
//     while (auto message = socket->Receive()) socket->Send(message->payload);
//     socket->Close();
//   });

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/http_server.h"

namespace fake {

/// Threads: Receive is called by the route's handler only; Send, SendRaw and
/// Cut from any thread (writes are serialised). The handler must call Close
/// before it returns; afterwards every call fails harmlessly, so other
/// threads may keep the shared pointer.
class WebSocketConnection {
 public:
  enum class Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

  struct Message {
    Opcode opcode = Opcode::kText;
    std::string payload;
  };

  /// Completes the opening handshake of `request` (101 with the accept key)
  /// and returns the connection; a request that is not a WebSocket upgrade
  /// is answered 400 and gives null.
  [[nodiscard]] static std::shared_ptr<WebSocketConnection> Accept(const HttpRequest& request, ResponseWriter& writer);

  /// One unmasked frame with FIN set.
  [[nodiscard]] static std::string Frame(std::string_view payload, Opcode opcode = Opcode::kText);

  /// The next data message from the client, fragments joined; answers pings
  /// and a close frame (then nullopt). Nullopt when the connection ends, on a
  /// protocol error, or for a message over `max_message_bytes`.
  std::optional<Message> Receive();

  /// Sends one message as a single frame; false once the client is gone.
  bool Send(std::string_view payload, Opcode opcode = Opcode::kText);
  /// Sends bytes as they are: frames made with Frame, possibly many at once.
  bool SendRaw(std::string_view bytes);
  /// Closes the TCP connection at once, without a close frame.
  void Cut();
  /// Ends the handler's use of the connection (see the class comment).
  void Close();

  std::size_t max_message_bytes = std::size_t{16} << 20;

  WebSocketConnection(ResponseWriter& writer, std::string_view path) : writer_(&writer), path_(path) {}

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  bool ReadFrame(bool& fin, Opcode& opcode, std::string& payload);
  bool Need(std::size_t count);

  std::mutex write_mu_;
  ResponseWriter* writer_;  // null after Close; guarded by write_mu_ for writes
  bool cut_ = false;
  std::string path_;
  std::string buffer_;  // received, not consumed; handler thread only
};

}  // namespace fake
