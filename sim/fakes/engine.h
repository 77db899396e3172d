#pragma once
// A fake of the local workflow engine: its HTTP API and realtime WebSocket
// on one port, and its proxy on another, over real loopback sockets. It keeps
// projects like the engine, pushes events to subscribed sockets while it
// works, plays scripted answers, and records every request and every socket
// message it receives. The API and the proxy serve one model but run
// independently: each can be started and stopped on its own, with its own
// secret, as the engine's containers come and go; the model outlives them.
//
//   auto engine = fake::Engine::Start({.api_port = 0, .proxy_port = 0, .secret = "s"});
//   engine->AddProject("name: demo\nservices:\n  web:\n    image: nginx:1\n");
//   ... point the clients at engine->api_url(), socket_url(), proxy_url() ...
//   engine->SetReply("PUT", "/projects/demo/start/", {.status = 404, .body = R"({"message":"no"})"});
//   auto sent = engine->SocketMessages();
//   engine->StopApi();                         // the API goes away, the projects stay
//   (void)engine->StartApi(0, "other");        // and comes back with another secret
//
// The model:
// - A flow text is YAML: an optional "name" (the project's name, else
//   "project-<n>"), and a "services" mapping from service name to a mapping
//   with "image" (required), "scale" (containers, default 1) and
//   "environment" (a mapping, or a list of "KEY=VALUE"). Anything else in
//   the text is kept but not read. A flow that does not read so is refused
//   with 400; a name that a project not yet terminated holds, with 409.
// - Creating makes containers "<project>-<service>-<i>" in state "created";
//   start moves them to "running", stop to "paused", terminate through
//   "dead" to "destroyed" (the project stays listed until a new flow of the
//   same name replaces it); a project with a destroyed container cannot be
//   started or stopped (409). The containers change one after another.
// - While it works the engine pushes, to every subscribed socket and before
//   it answers, with EngineOptions::event_pause after each event: on create
//   "image:pull" and "image:pulled" events per image ({"image","label"}) and
//   "container:information" per container ({"name","status"}); on start,
//   stop and terminate, for each container and change, a "container:event"
//   ({"container","label"}: "start", "stop", then "die" and "destroy") and
//   a "container:information" with its new state.
// - A socket is subscribed once it sent {"event":"watch",...}; "ping" is
//   answered with {"event":"pong","payload":null}.
// - With a secret set, API requests and socket handshakes without that
//   X-SECRET-KEY are refused with 401 and an ApiError body; so are proxy
//   requests with the proxy's secret. GET /healthcheck/ answers 200 on both
//   without one.
// - The proxy opens a session for a running container, addressed by its id:
//   {"target","secret","payload":{"project-name","container-name"}}; the
//   session's page, GET /redirect/<target>/?secret=<secret>, is a small HTML
//   page that names the container (403 with another secret).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

#include "core/status.h"
#include "fakes/http_server.h"

namespace fake {

class WebSocketConnection;

struct EngineOptions {
  /// 0 picks a free port; -1 starts no API (StartApi may start it later).
  int api_port = 9103;
  /// 0 picks a free port; -1 starts no proxy (StartProxy may start it later).
  int proxy_port = 80;
  /// The X-SECRET-KEY every request and handshake must carry, on the API and
  /// the proxy; empty accepts any.
  std::string secret{};
  /// A pause after each event the model pushes; a stopping server cuts it
  /// short.
  std::chrono::milliseconds event_pause{0};
  /// Where the API and the proxy listen: loopback, or every interface when
  /// the engine runs inside a container.
  HttpServer::Interfaces interfaces = HttpServer::Interfaces::kLoopback;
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
/// Starting and stopping the API or the proxy happen one at a time.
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
    /// The Content-Type it was sent with; empty when none was.
    std::string content_type;
    std::int64_t date = 0;
    std::map<std::string, Service> services;
    /// Container ids, in order.
    std::vector<std::string> containers;
  };

  /// Starts the servers that `options` asks for. Throws std::runtime_error
  /// when a port cannot be bound.
  [[nodiscard]] static std::unique_ptr<Engine> Start(EngineOptions options = {});
  /// Stops both servers: closes every connection and waits for the routes.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Serves the API and the realtime socket on 127.0.0.1:`port` (0: a free
  /// port), requiring `secret` (empty: any). Fails when the API runs
  /// already or the port cannot be bound. Scripted replies and the record
  /// limit apply to it.
  [[nodiscard]] core::Status StartApi(int port, std::string secret);
  /// Stops serving the API: closes its sockets and connections and waits for
  /// its routes. The model and the records stay. Nothing when not running.
  void StopApi();
  /// The same for the proxy.
  [[nodiscard]] core::Status StartProxy(int port, std::string secret);
  void StopProxy();

  /// 0 while not running.
  [[nodiscard]] int api_port() const;
  [[nodiscard]] int proxy_port() const;
  /// "http://127.0.0.1:<port>"; empty while not running.
  [[nodiscard]] std::string api_url() const;
  /// "ws://127.0.0.1:<port>/realtime/"; empty while not running.
  [[nodiscard]] std::string socket_url() const;
  /// "http://127.0.0.1:<port>"; empty while not running.
  [[nodiscard]] std::string proxy_url() const;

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

  /// The secret of both the API and the proxy (empty: any).
  void SetSecret(std::string secret);
  /// Answers `method` requests to the API whose path as sent (escaped)
  /// matches `raw_path_pattern` with `reply` instead of the model. The reply
  /// set last wins; replies stay in force across restarts of the API.
  void SetReply(const std::string& method, const std::string& raw_path_pattern, EngineReply reply);
  /// The same with a handler of its own, for answers that need code (events
  /// timed against the request, an answer built from the model). The
  /// handler runs on a connection thread of the API.
  void HandleRaw(const std::string& method, const std::string& raw_path_pattern, HttpServer::Handler handler);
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

  /// Keeps only the last `limit` requests of each server and the last
  /// `limit` socket messages (0: records none); by default all are kept.
  void SetRecordLimit(std::size_t limit);
  /// Told of every request to the API and to the proxy (see
  /// HttpServer::Observer); null: nobody.
  void SetObservers(HttpServer::Observer api, HttpServer::Observer proxy);
  /// Every API request, socket handshakes included, in order, across
  /// restarts of the API.
  [[nodiscard]] std::vector<HttpRequest> Requests() const;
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
  struct Scripted {
    std::string method;
    std::string pattern;
    EngineReply reply;
    // When set, answers instead of `reply`.
    HttpServer::Handler handler;
  };
  struct Session {
    std::string target;
    std::string secret;
    std::string container;
  };
  enum class Side { kApi, kProxy };

  explicit Engine(EngineOptions options);
  [[nodiscard]] core::Status StartServer(Side side, int port, std::string secret);
  void StopServer(Side side);
  void InstallApiRoutes(HttpServer& server);
  void InstallProxyRoutes(HttpServer& server);
  void InstallScripted(HttpServer& server, const Scripted& scripted);
  void AddApiScript(Scripted scripted);
  bool Authorized(Side side, const HttpRequest& request, ResponseWriter& w) const;
  // Pushes each event, pausing after it; false once the server stops.
  bool PushAll(const std::vector<nlohmann::json>& events, ResponseWriter& w);
  std::vector<std::shared_ptr<WebSocketConnection>> Sockets(bool subscribed_only) const;

  void ListProjects(ResponseWriter& w);
  void CreateProject(const HttpRequest& request, ResponseWriter& w);
  void Act(const std::string& name, const std::string& action, ResponseWriter& w);
  void ReadContainer(const std::string& id, ResponseWriter& w);
  void Realtime(const HttpRequest& request, ResponseWriter& w);
  void AddSession(const HttpRequest& request, ResponseWriter& w);
  void ShowSession(const HttpRequest& request, ResponseWriter& w);

  std::variant<Project, std::string> CreateLocked(const std::string& flow, const std::string& profile, int& status,
                                                  const std::string& content_type = "");
  nlohmann::json ProjectJsonLocked(const Project& project) const;
  Container* FindLocked(const std::string& name_or_id);
  void KeepLocked(std::vector<HttpRequest>& kept, std::vector<HttpRequest> more) const;

  const EngineOptions options_;
  // Held through each start and stop of a server; taken before mu_.
  std::mutex lifecycle_mu_;

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable cv_;
  // Replaced only under lifecycle_mu_; stopped outside mu_, because their
  // routes take it.
  std::shared_ptr<HttpServer> api_;
  std::shared_ptr<HttpServer> proxy_;
  std::string api_secret_;
  std::string proxy_secret_;
  std::vector<Scripted> api_replies_;
  std::vector<Scripted> proxy_replies_;
  std::size_t record_limit_ = static_cast<std::size_t>(-1);
  HttpServer::Observer api_observer_;
  HttpServer::Observer proxy_observer_;
  // The records of servers that were stopped.
  std::vector<HttpRequest> past_api_requests_;
  std::vector<HttpRequest> past_proxy_requests_;
  std::vector<Project> projects_;
  std::map<std::string, Container> containers_;  // by id
  std::list<Session> sessions_;                  // the newest last
  int refuse_status_ = 0;
  std::string refuse_body_;
  std::list<Socket> sockets_;
  std::deque<std::string> socket_messages_;
  std::size_t socket_message_count_ = 0;  // received, recorded or not
  std::int64_t next_ = 1;
};

}  // namespace fake
