#pragma once
// A loopback HTTPS server for fakes of hosts the tool reaches over TLS, such
// as the raw-file host that self-update downloads from. It makes its own
// throw-away certificate authority when it starts and writes that CA as PEM
// to a file that clients are told to trust, so no test touches the
// machine's trust store. TLS ends here; the requests are then served by an
// HttpServer (tests/fakes/http_server.h) with its routes and records.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_server.h"

namespace fake {

/// One scripted answer. The body is written as a stream, so that a reply can
/// announce a length it does not keep, stall or be cut.
struct CannedReply {
  int status = 200;
  std::string body{};
  /// Sent before the length header.
  Fields headers{};
  /// The Content-Length announced; the body's size when unset. A different
  /// value scripts a body longer or shorter than announced.
  std::optional<std::size_t> announced_length{};
  /// Announce no length at all: the body ends when the connection closes.
  bool no_length = false;
  /// After this many bytes of the body, write nothing more and keep the
  /// connection open until the server stops (a stalled peer).
  std::optional<std::size_t> stall_after{};
  /// After this many bytes of the body, close the connection (a cut).
  std::optional<std::size_t> cut_after{};
  /// Write the body in pieces of this many bytes with `piece_pause` between
  /// them (a slow link); in one piece when 0.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_pause{0};
};

/// Writes `reply` through `writer` (used by HttpsServer::Script; usable in
/// any handler of an HttpServer).
void WriteCannedReply(const CannedReply& reply, ResponseWriter& writer);

struct HttpsServerOptions {
  /// The port on 127.0.0.1; a free one when 0.
  int port = 0;
  /// Where the CA certificate is written (PEM, replaced atomically); a fresh
  /// temporary file, removed with the server, when empty. A named file is
  /// shared by every server that names it, in any process (the test build
  /// trusts one such file): the server holds an exclusive lock on
  /// "<ca_file>.lock" for its whole life, so that servers of test processes
  /// running at once take turns instead of replacing each other's authority.
  std::string ca_file{};
};

/// Listens on 127.0.0.1 with a certificate for "127.0.0.1" and "localhost"
/// issued by its own certificate authority (fresh P-256 keys, valid from an
/// hour ago for a day), speaks TLS 1.2 or 1.3 and picks "http/1.1" by ALPN.
///
/// Threads: one accepting thread and one thread per TLS connection, which
/// relays the decrypted bytes to and from the HttpServer behind it. Every
/// method may be called from any thread. The destructor stops the server:
/// it closes every connection, wakes stalled replies and joins all threads.
class HttpsServer {
 public:
  /// Throws std::runtime_error when it cannot make its certificates, write
  /// the CA file or listen.
  explicit HttpsServer(HttpsServerOptions options = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  /// "https://127.0.0.1:<port>".
  [[nodiscard]] std::string url() const;
  /// "127.0.0.1:<port>".
  [[nodiscard]] std::string host() const;
  [[nodiscard]] int port() const { return port_; }
  /// The PEM file holding the CA certificate to trust.
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }

  /// Answers GET requests with the files under `root`: "/a/b" is root/a/b.
  /// A missing file (or a path with a ".." segment) gets 404 with the body
  /// "404: Not Found", as the raw-file host answers. Scripts win over it.
  void ServeDirectory(const std::string& root);
  /// GET requests for exactly `path` get `reply`; a later script for the
  /// same path wins.
  void Script(const std::string& path, CannedReply reply);
  /// The HTTP server behind TLS: further routes and the recorded requests.
  [[nodiscard]] HttpServer& http() { return *http_; }

  /// The application protocols (ALPN) each TLS client offered, one list per
  /// completed handshake, in order of arrival.
  [[nodiscard]] std::vector<std::vector<std::string>> OfferedProtocols() const;

  /// Closes the listener and every connection and joins all threads.
  void Stop();

  struct Tls;

 private:
  void Relay(ConnectionThreads::Connection& connection);
  void RecordOffer(std::vector<std::string> protocols);

  // Closed last: the lock on a shared CA file (see HttpsServerOptions).
  struct FileLock {
    int fd = -1;
    ~FileLock();
  } ca_lock_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<Tls> tls_;
  std::string ca_file_;
  bool own_ca_file_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;  // guards offered_
  std::vector<std::vector<std::string>> offered_;
  // Last: its threads are joined before anything they use goes.
  ConnectionThreads connections_;
};

}  // namespace fake
