#pragma once
// A fake of the local workflow engine: its HTTP API and realtime WebSocket
// on one port, and its proxy on another, over real loopback sockets. It keeps
// projects like the engine, pushes events to subscribed sockets while it
// works, plays scripted answers, and records every request and every socket
// message it receives.
//
//   auto engine = fake::Engine::Start({.api_port = 0, .proxy_port = 0, .secret = "s"});
//   engine->AddProject("name: demo\nservices:\n  web:\n    image: nginx:1\n");
//   ... point the clients at engine->api_url(), socket_url(), proxy_url() ...
//   engine->SetReply("PUT", "/projects/demo/start/", {.status = 404, .body = R"({"message":"no"})"});
//   auto sent = engine->SocketMessages();
//
// The model:
// - A flow text is YAML: an optional "name" (the project's name, else
//   "project-<n>"), and a "services" mapping from service name to a mapping
//   with "image" (required), "scale" (containers, default 1) and
//   "environment" (a mapping, or a list of "KEY=VALUE"). Anything else in
//   the text is kept but not read. A flow that does not read so is refused
//   with 400; a name that is taken with 409.
// - Creating makes containers "<project>-<service>-<i>" in state "created";
//   start moves them to "running", stop to "paused", terminate to
//   "destroyed" (the project stays listed). "dead" is set only by
//   SetContainerStatus.
// - While it works the engine pushes, to every subscribed socket and before
//   it answers: on create "image:pull" and "image:pulled" events per image
//   ({"image","label"}) and "container:information" per container
//   ({"name","status"}); on start, stop and terminate a "container:event"
//   ({"container","label"}: "start", "stop", "destroy") and a
//   "container:information" per container.
// - A socket is subscribed once it sent {"event":"watch",...}; "ping" is
//   answered with {"event":"pong","payload":null}.
// - With a secret set, API requests and socket handshakes without that
//   X-SECRET-KEY are refused with 401 and an ApiError body; so are proxy
//   requests.
// - The proxy opens a session for a running container, addressed by its id:
//   {"target","secret","payload":{"project-name","container-name"}}.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/http_server.h"

namespace fake {

class WebSocketConnection;

struct EngineOptions {
  /// 0 picks a free port.
  int api_port = 9103;
  /// 0 picks a free port; -1 runs no proxy.
  int proxy_port = 80;
  /// The X-SECRET-KEY every request and handshake must carry; empty
  /// accepts any.
  std::string secret{};
  /// A pause after each event the model pushes.
  std::chrono::milliseconds event_pause{0};
};

/// A scripted answer that replaces the model's for one route.
struct EngineReply {
  int status = 200;
  std::string body{};
  Fields headers{{"Content-Type", "application/json"}};
  /// Pushed to every subscribed socket before the answer.
  std::vector<nlohmann::json> events{};
  /// A pause after the events, before the answer.
  std::chrono::milliseconds delay{0};
};

/// Threads: every method may be called from any thread at any time. Routes
/// run on the servers' connection threads; each socket is read on its own
/// connection thread and written by whoever pushes, one write at a time.
class Engine {
 public:
  struct Service {
    std::string image;
    std::uint64_t scale = 1;
  };
  struct Container {
    std::string id;
    std::string name;
    std::string status;
    std::string project;
    std::string service;
    std::string image;
    std::int64_t date = 0;
    Fields environment;
  };
  struct Project {
    std::string name;
    std::string profile;
    /// The flow text as received.
    std::string flow;
    std::int64_t date = 0;
    std::map<std::string, Service> services;
    /// Container ids, in order.
    std::vector<std::string> containers;
  };

  /// Throws std::runtime_error when a port cannot be bound.
  [[nodiscard]] static std::unique_ptr<Engine> Start(EngineOptions options = {});
  /// Stops both servers: closes every connection and waits for the routes.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] int api_port() const { return api_->port(); }
  [[nodiscard]] int proxy_port() const { return proxy_ ? proxy_->port() : 0; }
  /// "http://127.0.0.1:<port>".
  [[nodiscard]] std::string api_url() const;
  /// "ws://127.0.0.1:<port>/realtime/".
  [[nodiscard]] std::string socket_url() const;
  /// "http://127.0.0.1:<port>"; empty without a proxy.
  [[nodiscard]] std::string proxy_url() const;
  /// The servers underneath, for routes a test wants to replace.
  [[nodiscard]] HttpServer& api_server() { return *api_; }
  [[nodiscard]] HttpServer* proxy_server() { return proxy_.get(); }

  // The model.

  /// Creates a project from a flow text as POST /projects/ does, without
  /// events; the project, or the refusal's message.
  [[nodiscard]] std::variant<Project, std::string> AddProject(const std::string& flow, const std::string& profile = "");
  /// Sets the state word of a container, by name or id; false when unknown.
  bool SetContainerStatus(const std::string& name_or_id, const std::string& status);
  [[nodiscard]] std::optional<Project> GetProject(const std::string& name) const;
  /// By name or id.
  [[nodiscard]] std::optional<Container> GetContainer(const std::string& name_or_id) const;
  [[nodiscard]] std::vector<std::string> ProjectNames() const;

  // Scripting.

  void SetSecret(std::string secret);
  /// Answers `method` requests to the API whose path as sent (escaped)
  /// matches `raw_path_pattern` with `reply` instead of the model. The reply
  /// set last wins.
  void SetReply(const std::string& method, const std::string& raw_path_pattern, EngineReply reply);
  /// The same for the proxy.
  void SetProxyReply(const std::string& raw_path_pattern, EngineReply reply);
  /// Refuses socket handshakes with `status` and `body`; 0 accepts again.
  void RefuseSockets(int status, std::string body = "");
  /// Sends `message` (as compact JSON) to every subscribed socket.
  void Push(const nlohmann::json& message);
  /// Sends `payload` as one text (or binary) message to every open socket,
  /// subscribed or not: for frames that are not JSON, or huge ones.
  void SendRaw(const std::string& payload, bool binary = false);
  /// Closes every open socket at once, without a close frame.
  void DropSockets();
  /// Sends `count` messages made by `message(i)` to every subscribed socket
  /// as fast as the sockets take them; false when a socket went away first.
  bool Flood(std::size_t count, const std::function<std::string(std::size_t)>& message);
  /// Waits until at least `count` sockets are subscribed.
  bool WaitForSubscribers(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until at least `count` socket messages were received.
  bool WaitForSocketMessages(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until no socket is open.
  bool WaitForNoSockets(std::chrono::milliseconds timeout) const;

  // Records.

  /// Every API request, socket handshakes included, in order.
  [[nodiscard]] std::vector<HttpRequest> Requests() const { return api_->Requests(); }
  [[nodiscard]] std::vector<HttpRequest> ProxyRequests() const;
  /// Every data message the sockets received, in order.
  [[nodiscard]] std::vector<std::string> SocketMessages() const;
  [[nodiscard]] std::size_t OpenSockets() const;
  [[nodiscard]] std::size_t Subscribers() const;

 private:
  struct Socket {
    std::shared_ptr<WebSocketConnection> connection;
    bool subscribed = false;
  };

  explicit Engine(EngineOptions options);
  void InstallRoutes();
  bool Authorized(const HttpRequest& request, ResponseWriter& w) const;
  void PushAll(const std::vector<nlohmann::json>& events);
  std::vector<std::shared_ptr<WebSocketConnection>> Sockets(bool subscribed_only) const;

  void ListProjects(ResponseWriter& w);
  void CreateProject(const HttpRequest& request, ResponseWriter& w);
  void Act(const std::string& name, const std::string& action, ResponseWriter& w);
  void ReadContainer(const std::string& id, ResponseWriter& w);
  void Realtime(const HttpRequest& request, ResponseWriter& w);
  void AddSession(const HttpRequest& request, ResponseWriter& w);

  std::variant<Project, std::string> CreateLocked(const std::string& flow, const std::string& profile, int& status);
  nlohmann::json ProjectJsonLocked(const Project& project) const;
  Container* FindLocked(const std::string& name_or_id);

  EngineOptions options_;
  std::unique_ptr<HttpServer> api_;
  std::unique_ptr<HttpServer> proxy_;

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable cv_;
  std::string secret_;
  std::vector<Project> projects_;
  std::map<std::string, Container> containers_;  // by id
  int refuse_status_ = 0;
  std::string refuse_body_;
  std::list<Socket> sockets_;
  std::vector<std::string> socket_messages_;
  std::int64_t next_ = 1;
};

}  // namespace fake
