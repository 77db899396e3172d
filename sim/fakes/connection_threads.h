#pragma once
// The connections a loopback server serves, each on a thread of its own:
// the accept loop both fake servers (HTTP and HTTPS) run, and their stop.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace fake {

class ConnectionThreads {
 public:
  /// One accepted connection.
  struct Connection {
    int fd = -1;        // the accepted socket
    int inner_fd = -1;  // a second socket the server opened for it, if any (see Attach)
    std::thread thread;
    std::atomic<bool> done{false};
  };

  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  /// Stops what Stop has not.
  ~ConnectionThreads() { Stop(); }

  /// Accepts connections on `listen_fd` until `stopping` is set (looking
  /// every 200 ms) and runs `serve` for each on a thread of its own; the
  /// threads of connections that have ended are joined, and their sockets
  /// closed, as new ones arrive. Runs on the calling thread (the server's
  /// acceptor).
  void AcceptUntil(const std::atomic<bool>& stopping, int listen_fd, std::function<void(Connection&)> serve);

  /// Gives `connection` a second socket to shut down and close with it.
  /// False once Stop has begun: the caller's thread should end (the socket
  /// is closed with the connection all the same).
  [[nodiscard]] bool Attach(Connection& connection, int inner_fd);

  /// Shuts down every connection's sockets, joins its thread and closes
  /// them. Call after the acceptor has ended (or never ran); idempotent.
  void Stop();

 private:
  static void Close(Connection& connection);

  std::atomic<bool> stopping_{false};
  std::mutex mu_;  // guards connections_ and each connection's inner_fd
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace fake
