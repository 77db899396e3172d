#pragma once
// A Docker Engine API 1.44 face for a daemon that speaks an older API (Debian's
// daemon speaks 1.41), so that the tool, whose version gate wants 1.44, can
// run against a real daemon in tests. It listens on a Unix socket and passes
// each request to the daemon's socket:
// - the path's version prefix "/v1.44" becomes "/v1.41";
// - /version answers ApiVersion 1.44, and every reply's Api-Version header
//   says 1.44;
// - network creation asks the daemon to refuse a duplicate name
//   (CheckDuplicate), as a 1.44 daemon does by itself;
// - every other reply is passed through as it arrives (pull streams
//   included), unchanged.
// One request per connection: each reply ends the connection.

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace test {

class DockerVersionTranslator {
 public:
  /// Listens at `listen_path` (an existing file there is replaced) and
  /// forwards to the daemon at `daemon_path`, which need not answer yet.
  /// Throws std::runtime_error when it cannot listen.
  DockerVersionTranslator(std::string listen_path, std::string daemon_path);
  /// Stops: closes the listener and every open connection, joins every
  /// thread, removes the socket file.
  ~DockerVersionTranslator();
  DockerVersionTranslator(const DockerVersionTranslator&) = delete;
  DockerVersionTranslator& operator=(const DockerVersionTranslator&) = delete;

  /// "unix://<listen_path>": the DOCKER_HOST that reaches it.
  [[nodiscard]] std::string host() const { return "unix://" + listen_path_; }

 private:
  struct Connection {
    int client = -1;
    std::atomic<int> daemon{-1};
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(Connection& connection);
  void ReapFinished();

  const std::string listen_path_;
  const std::string daemon_path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once to end the accept loop
  std::thread acceptor_;
  std::mutex mu_;  // guards connections_ and stopping_
  std::list<Connection> connections_;
  bool stopping_ = false;
};

}  // namespace test
