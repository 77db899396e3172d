/*
 * Fakes a project engine with an HTTP API, an optional proxy server and a realtime WebSocket. A
 * project is built from a YAML flow text whose services each yield scale containers. The API
 * routes check the secret and then change the projects and containers held under mu_, while start,
 * stop and terminate collect events and push them to the sockets that have subscribed with a
 * "watch" message. Events are always pushed after mu_ is released, because Sockets takes mu_
 * itself. Tests can also script replies, refuse or cut sockets, flood subscribers, and wait on cv_
 * for subscribers, messages or closed sockets.
 */
#include "fakes/engine.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <thread>

#include "fakes/websocket_server.h"

namespace fake {

namespace {

using nlohmann::json;

// Captures one path segment; in a route it becomes r.params[0].
constexpr char kSegment[] = "([^/]+)";

// The same error shape the compute platform fake uses, with statusCode, reason phrase and message.
std::string ApiErrorBody(int status, const std::string& message) {
  return json{{"statusCode", status}, {"statusMessage", std::string(ReasonPhrase(status))}, {"message", message}}
      .dump();
}

void SendError(ResponseWriter& w, int status, const std::string& message) {
  w.Send(status, ApiErrorBody(status, message), {{"Content-Type", "application/json"}});
}

// Every realtime message has this shape, an event name and a payload.
json Event(const std::string& name, json payload) { return json{{"event", name}, {"payload", std::move(payload)}}; }

// The services of a flow text, or why it does not read.
std::variant<std::map<std::string, std::pair<Engine::Service, Fields>>, std::string> ReadServices(
    const YAML::Node& flow) {
  // A map of services that is missing, not a map or empty is rejected. Conversions below can throw
  // YAML::Exception, which CreateLocked catches because it calls this function inside its try.
  std::map<std::string, std::pair<Engine::Service, Fields>> services;
  const YAML::Node list = flow["services"];
  if (!list || !list.IsMap() || list.size() == 0) return std::string("invalid flow: no services");
  for (const auto& entry : list) {
    const auto name = entry.first.as<std::string>();
    const YAML::Node service = entry.second;
    // The image must be a plain scalar; a list or a map in its place is rejected with the
    // service's name.
    if (!service.IsMap() || !service["image"] || !service["image"].IsScalar()) {
      return fmt::format("invalid flow: service {} has no image", name);
    }
    Engine::Service out{.image = service["image"].as<std::string>()};
    // A scale that is not an unsigned integer throws during as<>, so the whole flow is refused
    // with 400.
    if (service["scale"]) out.scale = service["scale"].as<std::uint64_t>();
    Fields environment;
    // Environment is taken either as a map or as a list of KEY=VALUE strings. A list item splits
    // at its first '=': "A=b=c" gives ("A", "b=c"), and an item without '=' gives ("DEBUG", "")
    // for "DEBUG".
    if (const YAML::Node env = service["environment"]; env && env.IsMap()) {
      for (const auto& item : env)
        environment.emplace_back(item.first.as<std::string>(), item.second.as<std::string>());
    } else if (env && env.IsSequence()) {
      for (const auto& item : env) {
        const auto text = item.as<std::string>();
        const auto eq = text.find('=');
        environment.emplace_back(text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1));
      }
    }
    services[name] = {out, std::move(environment)};
  }
  return services;
}

}  // namespace

std::unique_ptr<Engine> Engine::Start(EngineOptions options) {
  return std::unique_ptr<Engine>(new Engine(std::move(options)));
}

// secret_ is read from options_ after the move, which works only while options_ is declared before
// secret_, since members are initialized in declaration order.
Engine::Engine(EngineOptions options) : options_(std::move(options)), secret_(options_.secret) {
  api_ = HttpServer::ListenTcp(options_.api_port);
  // A negative proxy port means no proxy server; proxy_ then stays null and every proxy method
  // checks it.
  if (options_.proxy_port >= 0) proxy_ = HttpServer::ListenTcp(options_.proxy_port);
  InstallRoutes();
}

Engine::~Engine() {
  // The routes use the state below: they must have ended before it goes.
  api_->Stop();
  if (proxy_) proxy_->Stop();
}

std::string Engine::api_url() const { return fmt::format("http://127.0.0.1:{}", api_->port()); }
std::string Engine::socket_url() const { return fmt::format("ws://127.0.0.1:{}/realtime/", api_->port()); }
std::string Engine::proxy_url() const {
  // With no proxy there is no URL, so an empty string is returned.
  return proxy_ ? fmt::format("http://127.0.0.1:{}", proxy_->port()) : std::string();
}

void Engine::InstallRoutes() {
  HttpServer& s = *api_;
  s.HandleRaw("GET", "/projects/", [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(r, w)) ListProjects(w);
  });
  s.HandleRaw("POST", "/projects/", [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(r, w)) CreateProject(r, w);
  });
  // The action is captured as a pointer to a string literal, which lives for the whole program.
  for (const char* action : {"start", "stop"}) {
    s.HandleRaw("PUT", fmt::format("/projects/{}/{}/", kSegment, action),
                [this, action](const HttpRequest& r, ResponseWriter& w) {
                  if (Authorized(r, w)) Act(r.params[0], action, w);
                });
  }
  // DELETE terminates the project rather than removing it, so it remains in the listing with
  // destroyed containers.
  s.HandleRaw("DELETE", fmt::format("/projects/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(r, w)) Act(r.params[0], "terminate", w);
  });
  s.HandleRaw("GET", fmt::format("/containers/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(r, w)) ReadContainer(r.params[0], w);
  });
  // The optional trailing slash lets the socket be reached at both /realtime and /realtime/. The
  // route does its own secret check because a refusal must be answered before the upgrade.
  s.Handle("GET", "/realtime/?", [this](const HttpRequest& r, ResponseWriter& w) { Realtime(r, w); });
  if (proxy_) {
    // Proxy sessions exist only when a proxy server was started.
    proxy_->HandleRaw("POST", fmt::format("/poroxies/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
      if (Authorized(r, w)) AddSession(r, w);
    });
  }
}

// The secret is copied under the lock and compared outside it. An empty secret turns the check
// off; otherwise a missing or different header gets 401.
bool Engine::Authorized(const HttpRequest& request, ResponseWriter& w) const {
  std::string secret;
  {
    std::lock_guard lock(mu_);
    secret = secret_;
  }
  if (secret.empty() || request.Header("x-secret-key") == secret) return true;
  SendError(w, 401, "invalid secret");
  return false;
}

// --- the model --------------------------------------------------------------

std::variant<Engine::Project, std::string> Engine::CreateLocked(const std::string& flow, const std::string& profile,
                                                                int& status) {
  // Status starts at 400, so every parse failure below reports 400 without setting it; only a
  // duplicate name sets 409 and success sets 201.
  status = 400;
  YAML::Node document;
  std::variant<std::map<std::string, std::pair<Service, Fields>>, std::string> services;
  std::string name;
  try {
    // Bad YAML syntax throws here and is answered with the parser's message.
    document = YAML::Load(flow);
    if (!document.IsMap()) return std::string("invalid flow: not a mapping");
    services = ReadServices(document);
    if (document["name"]) name = document["name"].as<std::string>();
  } catch (const YAML::Exception& e) {
    return fmt::format("invalid flow: {}", e.what());
  }
  if (auto* error = std::get_if<std::string>(&services)) return *error;
  // A flow without a name gets one from the shared counter, e.g. "project-4" when next_ is 4; the
  // counter is only advanced by the date on the next line.
  if (name.empty()) name = fmt::format("project-{}", next_);
  // A duplicate name is refused before anything is stored, so a failed create changes nothing.
  if (std::any_of(projects_.begin(), projects_.end(), [&](const Project& p) { return p.name == name; })) {
    status = 409;
    return fmt::format("project {} already exists", name);
  }
  // next_ is shared by projects, containers and sessions, so every project date and container id
  // is different and grows in order of creation.
  Project project{.name = name, .profile = profile, .flow = flow, .date = 1700000000 + next_++};
  for (const auto& [service_name, entry] : std::get<0>(services)) {
    const auto& [service, environment] = entry;
    project.services[service_name] = service;
    for (std::uint64_t i = 1; i <= service.scale; ++i) {
      // Each container takes the next counter value, and its id is 12 lowercase hex digits. Names
      // count from 1: service "db" of project "web" with scale 2 gives web-db-1 and web-db-2, and
      // scale 0 gives no containers.
      Container container{.id = fmt::format("{:012x}", 0xc0de00000000LL + next_++),
                          .name = fmt::format("{}-{}-{}", name, service_name, i),
                          .status = "created",
                          .project = name,
                          .service = service_name,
                          .image = service.image,
                          .date = 1700000000 + next_,
                          .environment = environment};
      project.containers.push_back(container.id);
      // Containers are owned by containers_ under their id, and the project keeps only the ids, in
      // creation order.
      containers_[container.id] = std::move(container);
    }
  }
  projects_.push_back(project);
  status = 201;
  return project;
}

std::variant<Engine::Project, std::string> Engine::AddProject(const std::string& flow, const std::string& profile) {
  std::lock_guard lock(mu_);
  int status = 0;
  // The status is not needed here; the variant alone says whether the flow was accepted.
  return CreateLocked(flow, profile, status);
}

// The caller must hold mu_. The id is looked up first, so an id wins over a container whose name
// is equal to it. The pointer stays valid only while the lock is held and containers_ is
// unchanged.
Engine::Container* Engine::FindLocked(const std::string& name_or_id) {
  if (auto it = containers_.find(name_or_id); it != containers_.end()) return &it->second;
  for (auto& [id, container] : containers_) {
    if (container.name == name_or_id) return &container;
  }
  return nullptr;
}

bool Engine::SetContainerStatus(const std::string& name_or_id, const std::string& status) {
  std::lock_guard lock(mu_);
  Container* container = FindLocked(name_or_id);
  if (container == nullptr) return false;
  container->status = status;
  return true;
}

std::optional<Engine::Project> Engine::GetProject(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& project : projects_) {
    if (project.name == name) return project;
  }
  return std::nullopt;
}

std::optional<Engine::Container> Engine::GetContainer(const std::string& name_or_id) const {
  std::lock_guard lock(mu_);
  // const_cast only lets the lookup be reused; FindLocked changes nothing, and the container is
  // copied out before the lock is released.
  Container* container = const_cast<Engine*>(this)->FindLocked(name_or_id);
  if (container == nullptr) return std::nullopt;
  return *container;
}

std::vector<std::string> Engine::ProjectNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& project : projects_) names.push_back(project.name);
  return names;
}

// The caller must hold mu_, and every id in the project must be in containers_, or at throws.
// Fields the fake does not model are sent as fixed empty values.
json Engine::ProjectJsonLocked(const Project& project) const {
  json services = json::object();
  for (const auto& [name, service] : project.services) {
    services[name] = {{"image", service.image}, {"scale", service.scale}};
  }
  json containers = json::array();
  for (const auto& id : project.containers) {
    const Container& c = containers_.at(id);
    containers.push_back({{"id", c.id}, {"name", c.name}, {"status", c.status}, {"date", c.date}});
  }
  return {{"name", project.name},   {"date", project.date}, {"services", services},        {"containers", containers},
          {"edges", json::array()}, {"template", ""},       {"variables", json::object()}, {"compose", project.flow}};
}

// --- API routes -------------------------------------------------------------

void Engine::ListProjects(ResponseWriter& w) {
  json list = json::array();
  {
    std::lock_guard lock(mu_);
    // The list is built under the lock and sent after it is released, so a slow client never holds
    // mu_.
    for (const auto& project : projects_) list.push_back(ProjectJsonLocked(project));
  }
  w.SendJson(200, list);
}

void Engine::CreateProject(const HttpRequest& request, ResponseWriter& w) {
  int status = 0;
  std::variant<Project, std::string> created;
  json body;
  std::vector<json> events;
  {
    std::lock_guard lock(mu_);
    // The profile comes from the query, and an empty string is used when it is absent.
    created = CreateLocked(request.body, request.Query("profile").value_or(""), status);
    if (auto* project = std::get_if<Project>(&created)) {
      body = ProjectJsonLocked(*project);
      // Each service gets a pull and a pulled event, and each container gets an information event
      // with status created.
      for (const auto& [name, service] : project->services) {
        events.push_back(Event("image:pull", {{"image", service.image}, {"label", "pulling"}}));
        events.push_back(Event("image:pulled", {{"image", service.image}, {"label", "pulled"}}));
      }
      for (const auto& id : project->containers) {
        events.push_back(Event("container:information", {{"name", containers_.at(id).name}, {"status", "created"}}));
      }
    }
  }
  // The status is the one CreateLocked set: 400 for a bad flow, 409 for a duplicate name.
  if (auto* error = std::get_if<std::string>(&created)) return SendError(w, status, *error);
  // The events are pushed only now because Push takes mu_ through Sockets, and the mutex is not
  // recursive, so pushing inside the block above would deadlock.
  PushAll(events);
  w.SendJson(201, body);
}

void Engine::Act(const std::string& name, const std::string& action, ResponseWriter& w) {
  // Maps each action to the status its containers get and the label of its event; at throws for
  // any other action, which no route passes.
  static const std::map<std::string, std::pair<std::string, std::string>> kOutcome = {
      {"start", {"running", "start"}}, {"stop", {"paused", "stop"}}, {"terminate", {"destroyed", "destroy"}}};
  const auto& [status, label] = kOutcome.at(action);
  std::vector<json> events;
  {
    std::lock_guard lock(mu_);
    const auto project =
        std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.name == name; });
    if (project == projects_.end()) return SendError(w, 404, fmt::format("project {} not found", name));
    // All containers are checked before any is changed, so starting or stopping a project with a
    // destroyed container is refused with 409 and nothing changes. Terminating again is allowed.
    for (const auto& id : project->containers) {
      Container& container = containers_.at(id);
      if (action != "terminate" && container.status == "destroyed") {
        return SendError(w, 409, fmt::format("project {} is terminated", name));
      }
    }
    // Each container gets its new status and two events, the action label and the new status.
    for (const auto& id : project->containers) {
      Container& container = containers_.at(id);
      container.status = status;
      events.push_back(Event("container:event", {{"container", container.name}, {"label", label}}));
      events.push_back(Event("container:information", {{"name", container.name}, {"status", status}}));
    }
  }
  PushAll(events);
  w.SendJson(200, {{"name", name}, {"message", action}});
}

void Engine::ReadContainer(const std::string& id, ResponseWriter& w) {
  json body;
  {
    std::lock_guard lock(mu_);
    const auto it = containers_.find(id);
    // Only an id is looked up here; unlike FindLocked, a container name gets 404.
    if (it == containers_.end()) return SendError(w, 404, fmt::format("container {} not found", id));
    const Container& c = it->second;
    json environments = json::array();
    for (const auto& [key, value] : c.environment) environments.push_back({{"key", key}, {"value", value}});
    body = {{"project", c.project},
            {"id", c.id},
            {"name", c.name},
            {"status", c.status},
            {"date", c.date},
            {"image", c.image},
            {"entrypoint", json::array()},
            {"command", {{"path", ""}, {"args", json::array()}}},
            {"volumes", json::array()},
            {"ports", json::array()},
            {"environments", environments}};
  }
  w.SendJson(200, body);
}

void Engine::AddSession(const HttpRequest& request, ResponseWriter& w) {
  const json input = json::parse(request.body, nullptr, false);
  // A body that is not a JSON object, or does not parse, gets 400 before any lookup.
  if (!input.is_object()) return SendError(w, 400, "invalid session input");
  json body;
  {
    std::lock_guard lock(mu_);
    const auto it = containers_.find(request.params[0]);
    if (it == containers_.end()) return SendError(w, 404, fmt::format("container {} not found", request.params[0]));
    // Sessions are opened only for running containers; any other status gets 409.
    if (it->second.status != "running") return SendError(w, 409, fmt::format("container {} not running", it->first));
    // The target and the 16-hex-digit secret come from the same counter value, and the counter is
    // then advanced, so each session is different: with next_ at 3 the target is "session-3".
    body = {{"target", fmt::format("session-{}", next_)},
            {"secret", fmt::format("{:016x}", 0x5e55100000000000LL + next_)},
            {"payload", {{"project-name", it->second.project}, {"container-name", it->second.name}}}};
    ++next_;
  }
  w.SendJson(200, body);
}

// --- the realtime socket ----------------------------------------------------

void Engine::Realtime(const HttpRequest& request, ResponseWriter& w) {
  int refuse = 0;
  std::string refuse_body;
  std::string secret;
  {
    std::lock_guard lock(mu_);
    refuse = refuse_status_;
    refuse_body = refuse_body_;
    secret = secret_;
  }
  // The secret is checked before the scripted refusal, so a wrong key gets 401 even while sockets
  // are refused.
  if (!secret.empty() && request.Header("x-secret-key") != secret) return SendError(w, 401, "invalid secret");
  // A refusal set by RefuseSockets answers with its status and body instead of the upgrade.
  if (refuse != 0) return w.Send(refuse, refuse_body, {{"Content-Type", "application/json"}});
  auto connection = WebSocketConnection::Accept(request, w);
  // When the handshake fails there is no connection and nothing is recorded.
  if (!connection) return;
  std::list<Socket>::iterator self;
  {
    std::lock_guard lock(mu_);
    // A std::list iterator stays valid while other sockets are added or erased, so self can mark
    // this socket subscribed and erase it later. The notify wakes WaitFor* callers.
    self = sockets_.insert(sockets_.end(), Socket{connection, false});
    cv_.notify_all();
  }
  // Receive ends the loop when the connection closes or fails.
  while (auto message = connection->Receive()) {
    const json parsed = json::parse(message->payload, nullptr, false);
    std::string event;
    // Payloads that are not JSON, or lack a string event, are still recorded but have no effect.
    if (parsed.is_object()) {
      const auto it = parsed.find("event");
      if (it != parsed.end() && it->is_string()) event = it->get<std::string>();
    }
    {
      std::lock_guard lock(mu_);
      socket_messages_.push_back(message->payload);
      // "watch" subscribes this socket to pushed events, and nothing here ever unsubscribes it.
      if (event == "watch") self->subscribed = true;
      cv_.notify_all();
    }
    // The pong is sent after the lock is released, like every other send.
    if (event == "ping") connection->Send(Event("pong", nullptr).dump());
  }
  {
    std::lock_guard lock(mu_);
    // Erasing under the lock and notifying lets WaitForNoSockets see the socket leave.
    sockets_.erase(self);
    cv_.notify_all();
  }
  connection->Close();
}

// Shared pointers are copied under the lock so that sending happens outside it, and a connection
// stays alive even if Realtime erases its entry meanwhile.
std::vector<std::shared_ptr<WebSocketConnection>> Engine::Sockets(bool subscribed_only) const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WebSocketConnection>> out;
  for (const auto& socket : sockets_) {
    if (socket.subscribed || !subscribed_only) out.push_back(socket.connection);
  }
  return out;
}

void Engine::PushAll(const std::vector<json>& events) {
  for (const auto& event : events) {
    Push(event);
    // The pause follows every event, the last one included, so a reply comes no sooner than count
    // times the pause.
    if (options_.event_pause.count() > 0) std::this_thread::sleep_for(options_.event_pause);
  }
}

// Only subscribed sockets get pushed events.
void Engine::Push(const json& message) {
  const std::string text = message.dump();
  for (const auto& socket : Sockets(true)) socket->Send(text);
}

// Raw payloads go to every open socket, subscribed or not, as text or as binary frames.
void Engine::SendRaw(const std::string& payload, bool binary) {
  for (const auto& socket : Sockets(false)) {
    socket->Send(payload, binary ? WebSocketConnection::Opcode::kBinary : WebSocketConnection::Opcode::kText);
  }
}

void Engine::DropSockets() {
  for (const auto& socket : Sockets(false)) socket->Cut();
}

// The sockets are taken once at the start, so a subscriber that arrives later gets nothing. Frames
// are batched and sent once a batch reaches 256 KiB; with 100 KiB frames the batch goes out after
// the third. The send comes first in the && so every socket still gets a batch after another has
// failed, and the first failure stops further messages from being built.
bool Engine::Flood(std::size_t count, const std::function<std::string(std::size_t)>& message) {
  const auto sockets = Sockets(true);
  constexpr std::size_t kBatchBytes = 256 * 1024;
  std::string batch;
  bool ok = true;
  auto flush = [&] {
    for (const auto& socket : sockets) ok = socket->SendRaw(batch) && ok;
    batch.clear();
  };
  for (std::size_t i = 0; i < count && ok; ++i) {
    batch += WebSocketConnection::Frame(message(i));
    if (batch.size() >= kBatchBytes) flush();
  }
  if (ok && !batch.empty()) flush();
  return ok;
}

// cv_ is notified when a socket opens, sends a message or closes. Each wait returns false if its
// condition still fails at the timeout.
bool Engine::WaitForSubscribers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.subscribed; })) >= count;
  });
}

bool Engine::WaitForSocketMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return socket_messages_.size() >= count; });
}

bool Engine::WaitForNoSockets(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sockets_.empty(); });
}

// --- scripting and records --------------------------------------------------

void Engine::SetSecret(std::string secret) {
  std::lock_guard lock(mu_);
  secret_ = std::move(secret);
}

void Engine::SetReply(const std::string& method, const std::string& raw_path_pattern, EngineReply reply) {
  // The handler captures reply by value. Its events are pushed before the answer, and when a delay
  // is set and Sleep reports false, the connection is cut instead of answered.
  api_->HandleRaw(method, raw_path_pattern, [this, reply](const HttpRequest&, ResponseWriter& w) {
    PushAll(reply.events);
    if (reply.delay.count() > 0 && !w.Sleep(reply.delay)) return w.Cut();
    w.Send(reply.status, reply.body, reply.headers);
  });
}

void Engine::SetProxyReply(const std::string& raw_path_pattern, EngineReply reply) {
  if (!proxy_) return;
  // Without a proxy server this does nothing; proxy replies push no events.
  proxy_->HandleRaw("POST", raw_path_pattern, [reply](const HttpRequest&, ResponseWriter& w) {
    if (reply.delay.count() > 0 && !w.Sleep(reply.delay)) return w.Cut();
    w.Send(reply.status, reply.body, reply.headers);
  });
}

// The refusal applies to new connections only, and a status of 0 lets them be accepted again,
// since Realtime refuses only when the status is nonzero.
void Engine::RefuseSockets(int status, std::string body) {
  std::lock_guard lock(mu_);
  refuse_status_ = status;
  refuse_body_ = std::move(body);
}

std::vector<HttpRequest> Engine::ProxyRequests() const {
  // With no proxy server there are no requests to return.
  return proxy_ ? proxy_->Requests() : std::vector<HttpRequest>{};
}

std::vector<std::string> Engine::SocketMessages() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers can read it while sockets keep adding messages.
  return socket_messages_;
}

std::size_t Engine::OpenSockets() const {
  std::lock_guard lock(mu_);
  return sockets_.size();
}

std::size_t Engine::Subscribers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.subscribed; }));
}

}  // namespace fake
