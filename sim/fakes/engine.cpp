/*
 * A simulated container engine for tests. It runs up to two HTTP servers, an API side and a proxy
 * side, and both route into one in-memory model of projects, containers and sessions guarded by
 * mu_. Projects are read from YAML flows by ReadServices and CreateLocked. Start, stop and
 * terminate change container statuses and push each change as JSON events to realtime WebSocket
 * subscribers, pausing between events when event_pause is set. Scripted replies, secrets,
 * observers and record limits can be set at any time; scripts are stored so a restarted server
 * gets them again, and the requests of stopped servers are kept up to record_limit_. lifecycle_mu_
 * serialises starting, stopping and scripting, and mu_ is released before any network send or
 * sleep.
 */
#include "fakes/engine.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "fakes/websocket_server.h"

namespace fake {

namespace {

using nlohmann::json;

// Regex group matching one path segment; handlers read what it matched as r.params[0].
constexpr char kSegment[] = "([^/]+)";

// Every error body has the shape {statusCode, statusMessage, message}, with statusMessage taken
// from ReasonPhrase of the same status.
std::string ApiErrorBody(int status, const std::string& message) {
  return json{{"statusCode", status}, {"statusMessage", std::string(ReasonPhrase(status))}, {"message", message}}
      .dump();
}

void SendError(ResponseWriter& w, int status, const std::string& message) {
  w.Send(status, ApiErrorBody(status, message), {{"Content-Type", "application/json"}});
}

// Every realtime message here has the shape {"event": name, "payload": ...}; pong uses a null
// payload.
json Event(const std::string& name, json payload) { return json{{"event", name}, {"payload", std::move(payload)}}; }

// The services of a flow text, or why it does not read.
std::variant<std::map<std::string, std::pair<Engine::Service, Fields>>, std::string> ReadServices(
    const YAML::Node& flow) {
  std::map<std::string, std::pair<Engine::Service, Fields>> services;
  const YAML::Node list = flow["services"];
  // A missing, non-map or empty services key rejects the whole flow.
  if (!list || !list.IsMap() || list.size() == 0) return std::string("invalid flow: no services");
  for (const auto& entry : list) {
    const auto name = entry.first.as<std::string>();
    const YAML::Node service = entry.second;
    // Each service must be a map with a scalar image; the first bad one ends the read and names
    // that service.
    if (!service.IsMap() || !service["image"] || !service["image"].IsScalar()) {
      return fmt::format("invalid flow: service {} has no image", name);
    }
    Engine::Service out{.image = service["image"].as<std::string>()};
    // Without a scale key the Service's own default stays. A non-numeric scale throws
    // YAML::Exception, which CreateLocked catches, because it calls this inside its try.
    if (service["scale"]) out.scale = service["scale"].as<std::uint64_t>();
    Fields environment;
    // The environment may be a map or a list; any other form leaves it empty.
    if (const YAML::Node env = service["environment"]; env && env.IsMap()) {
      for (const auto& item : env)
        environment.emplace_back(item.first.as<std::string>(), item.second.as<std::string>());
    } else if (env && env.IsSequence()) {
      for (const auto& item : env) {
        const auto text = item.as<std::string>();
        const auto eq = text.find('=');
        // Splits at the first '=': "A=b=c" gives A and "b=c", and "FLAG" with no '=' gives FLAG
        // with an empty value.
        environment.emplace_back(text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1));
      }
    }
    // A std::map, so later loops visit services in name order, not in flow order.
    services[name] = {out, std::move(environment)};
  }
  return services;
}

}  // namespace

// The engine is built before any server starts. A side starts only for a non-negative port. A
// failure throws, and the unique_ptr then destroys the engine, which stops a server already
// started.
std::unique_ptr<Engine> Engine::Start(EngineOptions options) {
  std::unique_ptr<Engine> engine(new Engine(std::move(options)));
  const EngineOptions& chosen = engine->options_;
  if (chosen.api_port >= 0) {
    if (auto started = engine->StartApi(chosen.api_port, chosen.secret); !started.ok()) {
      throw std::runtime_error(started.error());
    }
  }
  if (chosen.proxy_port >= 0) {
    if (auto started = engine->StartProxy(chosen.proxy_port, chosen.secret); !started.ok()) {
      throw std::runtime_error(started.error());
    }
  }
  return engine;
}

// Both sides start with the same secret; StartApi, StartProxy and SetSecret can change them later.
Engine::Engine(EngineOptions options)
    : options_(std::move(options)), api_secret_(options_.secret), proxy_secret_(options_.secret) {}

Engine::~Engine() {
  // The routes use the state below: they must have ended before it goes.
  StopApi();
  StopProxy();
}

core::Status Engine::StartApi(int port, std::string secret) { return StartServer(Side::kApi, port, std::move(secret)); }
void Engine::StopApi() { StopServer(Side::kApi); }
core::Status Engine::StartProxy(int port, std::string secret) {
  return StartServer(Side::kProxy, port, std::move(secret));
}
void Engine::StopProxy() { StopServer(Side::kProxy); }

// Copies the scripted replies, limit and observer under mu_, listens and installs routes without
// mu_, and publishes the server last. lifecycle_mu_ is held throughout, so an AddApiScript or
// SetProxyReply call cannot fall between the copy and the publish and be missed by both.
core::Status Engine::StartServer(Side side, int port, std::string secret) {
  const char* what = side == Side::kApi ? "engine API" : "engine proxy";
  std::lock_guard lifecycle(lifecycle_mu_);
  std::vector<Scripted> scripted;
  std::size_t limit = 0;
  HttpServer::Observer observer;
  {
    std::lock_guard lock(mu_);
    // Starting a side that already runs fails before its secret is replaced.
    if ((side == Side::kApi ? api_ : proxy_) != nullptr) return core::Fail(fmt::format("the {} runs already", what));
    scripted = side == Side::kApi ? api_replies_ : proxy_replies_;
    limit = record_limit_;
    observer = side == Side::kApi ? api_observer_ : proxy_observer_;
    (side == Side::kApi ? api_secret_ : proxy_secret_) = std::move(secret);
  }
  std::shared_ptr<HttpServer> server;
  try {
    // A listen failure becomes a failed status, but the new secret stays in place.
    server = HttpServer::ListenTcp(port, options_.interfaces);
  } catch (const std::exception& e) {
    return core::Fail(fmt::format("the {} cannot listen: {}", what, e.what()));
  }
  server->SetRecordLimit(limit);
  server->SetObserver(std::move(observer));
  if (side == Side::kApi) {
    InstallApiRoutes(*server);
  } else {
    InstallProxyRoutes(*server);
  }
  // Scripted routes are installed after the built-in ones, in the order they were added.
  for (const auto& reply : scripted) InstallScripted(*server, reply);
  // The server is published only once all its routes exist, so the port getters report 0 until
  // then.
  std::lock_guard lock(mu_);
  (side == Side::kApi ? api_ : proxy_) = std::move(server);
  return {};
}

// The server is taken out under mu_, so readers see it gone at once. Stop then runs without mu_,
// since route handlers lock mu_ themselves. Its requests move to the past list afterwards.
void Engine::StopServer(Side side) {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(mu_);
    server = std::move(side == Side::kApi ? api_ : proxy_);
  }
  // Stopping a side that is not running does nothing.
  if (!server) return;
  server->Stop();
  std::lock_guard lock(mu_);
  KeepLocked(side == Side::kApi ? past_api_requests_ : past_proxy_requests_, server->Requests());
}

// Caller holds mu_. Appends, then keeps only the newest record_limit_. For example, 3 kept plus 4
// more under a limit of 5 drops the 2 oldest; a limit of 0 clears everything.
void Engine::KeepLocked(std::vector<HttpRequest>& kept, std::vector<HttpRequest> more) const {
  for (auto& request : more) kept.push_back(std::move(request));
  if (kept.size() > record_limit_) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(record_limit_));
}

int Engine::api_port() const {
  std::lock_guard lock(mu_);
  // 0 means not running; the URL getters turn that into an empty string.
  return api_ ? api_->port() : 0;
}

int Engine::proxy_port() const {
  std::lock_guard lock(mu_);
  return proxy_ ? proxy_->port() : 0;
}

std::string Engine::api_url() const {
  const int port = api_port();
  return port == 0 ? std::string() : fmt::format("http://127.0.0.1:{}", port);
}

std::string Engine::socket_url() const {
  const int port = api_port();
  return port == 0 ? std::string() : fmt::format("ws://127.0.0.1:{}/realtime/", port);
}

std::string Engine::proxy_url() const {
  const int port = proxy_port();
  return port == 0 ? std::string() : fmt::format("http://127.0.0.1:{}", port);
}

// Every route except healthcheck and realtime checks the API secret first. Realtime checks the
// secret itself.
void Engine::InstallApiRoutes(HttpServer& s) {
  s.HandleRaw("GET", "/healthcheck/", [](const HttpRequest&, ResponseWriter& w) { w.SendJson(200, {{"ok", true}}); });
  s.HandleRaw("GET", "/projects/", [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(Side::kApi, r, w)) ListProjects(w);
  });
  s.HandleRaw("POST", "/projects/", [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(Side::kApi, r, w)) CreateProject(r, w);
  });
  // The action is a string literal, so capturing its pointer in the handler stays valid.
  for (const char* action : {"start", "stop"}) {
    s.HandleRaw("PUT", fmt::format("/projects/{}/{}/", kSegment, action),
                [this, action](const HttpRequest& r, ResponseWriter& w) {
                  if (Authorized(Side::kApi, r, w)) Act(r.params[0], action, w);
                });
  }
  // DELETE on a project is the terminate action.
  s.HandleRaw("DELETE", fmt::format("/projects/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(Side::kApi, r, w)) Act(r.params[0], "terminate", w);
  });
  s.HandleRaw("GET", fmt::format("/containers/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(Side::kApi, r, w)) ReadContainer(r.params[0], w);
  });
  s.Handle("GET", "/realtime/?", [this](const HttpRequest& r, ResponseWriter& w) { Realtime(r, w); });
}

// The redirect route does not call Authorized; ShowSession checks the per-session secret from the
// query instead.
void Engine::InstallProxyRoutes(HttpServer& s) {
  s.HandleRaw("GET", "/healthcheck/", [](const HttpRequest&, ResponseWriter& w) { w.SendJson(200, {{"ok", true}}); });
  s.HandleRaw("POST", fmt::format("/poroxies/{}/", kSegment), [this](const HttpRequest& r, ResponseWriter& w) {
    if (Authorized(Side::kProxy, r, w)) AddSession(r, w);
  });
  s.HandleRaw("GET", fmt::format("/redirect/{}/", kSegment),
              [this](const HttpRequest& r, ResponseWriter& w) { ShowSession(r, w); });
}

// A scripted handler takes the place of the canned reply. Otherwise the reply's events are pushed
// first, then the delay passes, then the response is sent. When Sleep reports false at any pause,
// the connection is cut instead of answered.
void Engine::InstallScripted(HttpServer& server, const Scripted& scripted) {
  if (scripted.handler) return server.HandleRaw(scripted.method, scripted.pattern, scripted.handler);
  server.HandleRaw(scripted.method, scripted.pattern,
                   [this, reply = scripted.reply](const HttpRequest&, ResponseWriter& w) {
                     if (!PushAll(reply.events, w)) return w.Cut();
                     if (reply.delay.count() > 0 && !w.Sleep(reply.delay)) return w.Cut();
                     w.Send(reply.status, reply.body, reply.headers);
                   });
}

// The secret is copied under mu_, so SetSecret may change it between requests. An empty secret
// turns the check off. A missing or wrong x-secret-key answers 401 and returns false, and the
// caller then does nothing more.
bool Engine::Authorized(Side side, const HttpRequest& request, ResponseWriter& w) const {
  std::string secret;
  {
    std::lock_guard lock(mu_);
    secret = side == Side::kApi ? api_secret_ : proxy_secret_;
  }
  if (secret.empty() || request.Header("x-secret-key") == secret) return true;
  SendError(w, 401, "invalid secret");
  return false;
}

// --- the model --------------------------------------------------------------

std::variant<Engine::Project, std::string> Engine::CreateLocked(const std::string& flow, const std::string& profile,
                                                                int& status, const std::string& content_type) {
  // status starts at 400, so every parse failure returns with it; only a name conflict sets 409,
  // and success sets 201.
  status = 400;
  YAML::Node document;
  std::variant<std::map<std::string, std::pair<Service, Fields>>, std::string> services;
  std::string name;
  // All YAML conversions, including those inside ReadServices, run within this try, so a type
  // mismatch becomes an error string rather than an exception.
  try {
    document = YAML::Load(flow);
    if (!document.IsMap()) return std::string("invalid flow: not a mapping");
    services = ReadServices(document);
    if (document["name"]) name = document["name"].as<std::string>();
  } catch (const YAML::Exception& e) {
    return fmt::format("invalid flow: {}", e.what());
  }
  if (auto* error = std::get_if<std::string>(&services)) return *error;
  // An unnamed flow is named project-N from next_. next_ also feeds container ids, dates and
  // sessions, so these numbers are not consecutive per kind.
  if (name.empty()) name = fmt::format("project-{}", next_);
  if (const auto taken =
          std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.name == name; });
      taken != projects_.end()) {
    // A terminated project gives its name up: the new one replaces it, so
    // that running the same flow again works and the model does not grow
    // with every run.
    const bool terminated = std::all_of(taken->containers.begin(), taken->containers.end(), [&](const std::string& id) {
      // A project with no containers counts as terminated, because all_of is true on an empty
      // range, so it is always replaced.
      return containers_.at(id).status == "destroyed";
    });
    if (!terminated) {
      status = 409;
      return fmt::format("project {} already exists", name);
    }
    for (const auto& id : taken->containers) containers_.erase(id);
    projects_.erase(taken);
  }
  // The date is a fixed base plus next_, which is then advanced.
  Project project{
      .name = name, .profile = profile, .flow = flow, .content_type = content_type, .date = 1700000000 + next_++};
  for (const auto& [service_name, entry] : std::get<0>(services)) {
    const auto& [service, environment] = entry;
    project.services[service_name] = service;
    // Containers are numbered from 1, and a scale of 0 creates none. Project web, service db,
    // scale 2 gives web-db-1 and web-db-2.
    for (std::uint64_t i = 1; i <= service.scale; ++i) {
      // The id is 12 hex digits from a fixed base plus next_. next_ only grows here, so ids do not
      // repeat. The date uses next_ after the increment.
      Container container{.id = fmt::format("{:012x}", 0xc0de00000000LL + next_++),
                          .name = fmt::format("{}-{}-{}", name, service_name, i),
                          .status = "created",
                          .project = name,
                          .service = service_name,
                          .image = service.image,
                          .date = 1700000000 + next_,
                          .environment = environment};
      project.containers.push_back(container.id);
      containers_[container.id] = std::move(container);
    }
  }
  projects_.push_back(project);
  status = 201;
  return project;
}

// Creates a project as the HTTP route does, but pushes no events and does not report the status.
std::variant<Engine::Project, std::string> Engine::AddProject(const std::string& flow, const std::string& profile) {
  std::lock_guard lock(mu_);
  int status = 0;
  return CreateLocked(flow, profile, status);
}

// Caller holds mu_. The id is looked up first, then names are scanned linearly, so an id match
// wins over a container whose name equals it.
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
  // FindLocked is non-const; the result is only read here.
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

// Caller holds mu_, because containers_ is read. edges, template and variables are fixed empty
// values, and compose echoes the raw flow text.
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
  // The list is built under the lock and sent after the lock is released.
  json list = json::array();
  {
    std::lock_guard lock(mu_);
    for (const auto& project : projects_) list.push_back(ProjectJsonLocked(project));
  }
  w.SendJson(200, list);
}

// Creation and the events run under the lock; pushing runs after it is released, since PushAll may
// sleep. With services a (scale 1) and b (scale 3), this pushes 4 image events, then 4
// container:information events, then answers 201.
void Engine::CreateProject(const HttpRequest& request, ResponseWriter& w) {
  int status = 0;
  std::variant<Project, std::string> created;
  json body;
  std::vector<json> events;
  {
    std::lock_guard lock(mu_);
    created = CreateLocked(request.body, request.Query("profile").value_or(""), status,
                           request.Header("content-type").value_or(""));
    if (auto* project = std::get_if<Project>(&created)) {
      body = ProjectJsonLocked(*project);
      for (const auto& [name, service] : project->services) {
        events.push_back(Event("image:pull", {{"image", service.image}, {"label", "pulling"}}));
        events.push_back(Event("image:pulled", {{"image", service.image}, {"label", "pulled"}}));
      }
      for (const auto& id : project->containers) {
        events.push_back(Event("container:information", {{"name", containers_.at(id).name}, {"status", "created"}}));
      }
    }
  }
  // The error status is the one CreateLocked set, 400 or 409.
  if (auto* error = std::get_if<std::string>(&created)) return SendError(w, status, *error);
  // If a pause ends early, the response is cut with no body, though the project already exists in
  // the model.
  if (!PushAll(events, w)) return w.Cut();
  w.SendJson(201, body);
}

void Engine::Act(const std::string& name, const std::string& action, ResponseWriter& w) {
  struct Change {
    const char* status;
    const char* label;
  };
  // Terminate passes each container through dead and then destroyed, and each step gives its own
  // pair of events.
  static const std::map<std::string, std::vector<Change>> kChanges = {
      {"start", {{"running", "start"}}},
      {"stop", {{"paused", "stop"}}},
      {"terminate", {{"dead", "die"}, {"destroyed", "destroy"}}}};
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    const auto project =
        std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.name == name; });
    if (project == projects_.end()) return SendError(w, 404, fmt::format("project {} not found", name));
    for (const auto& id : project->containers) {
      // Start or stop on a project where any container is destroyed answers 409.
      if (action != "terminate" && containers_.at(id).status == "destroyed") {
        return SendError(w, 409, fmt::format("project {} is terminated", name));
      }
    }
    // The ids are copied so the lock can be released between steps.
    ids = project->containers;
  }
  // One container after another, each change shown as it happens; once the
  // server stops, the rest happens at once.
  bool paced = true;
  for (const auto& id : ids) {
    for (const Change& change : kChanges.at(action)) {
      std::string container_name;
      {
        std::lock_guard lock(mu_);
        const auto it = containers_.find(id);
        // The lock is taken again for each step. A container erased in the meantime, such as by a
        // replacing CreateLocked, is skipped.
        if (it == containers_.end()) continue;
        it->second.status = change.status;
        container_name = it->second.name;
      }
      const std::vector<json> events = {
          Event("container:event", {{"container", container_name}, {"label", change.label}}),
          Event("container:information", {{"name", container_name}, {"status", change.status}})};
      // After the first failed pause, paced stays false. The remaining changes still apply and are
      // pushed without pauses, and 200 is still sent.
      if (paced) {
        paced = PushAll(events, w);
      } else {
        for (const auto& event : events) Push(event);
      }
    }
  }
  w.SendJson(200, {{"name", name}, {"message", action}});
}

// Looks up by id only, unlike GetContainer, which also accepts names. entrypoint, command, volumes
// and ports are fixed empty values.
void Engine::ReadContainer(const std::string& id, ResponseWriter& w) {
  json body;
  {
    std::lock_guard lock(mu_);
    const auto it = containers_.find(id);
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
  // Sessions the proxy remembers for their pages; the oldest go first.
  constexpr std::size_t kKeptSessions = 256;
  // The body must be a JSON object, but its contents are not read.
  const json input = json::parse(request.body, nullptr, false);
  if (!input.is_object()) return SendError(w, 400, "invalid session input");
  json body;
  {
    std::lock_guard lock(mu_);
    const auto it = containers_.find(request.params[0]);
    if (it == containers_.end()) return SendError(w, 404, fmt::format("container {} not found", request.params[0]));
    // Sessions open only on a running container, found by id.
    if (it->second.status != "running") return SendError(w, 409, fmt::format("container {} not running", it->first));
    // target and secret both derive from the same next_, which advances once per session.
    Session session{.target = fmt::format("session-{}", next_),
                    .secret = fmt::format("{:016x}", 0x5e55100000000000LL + next_),
                    .container = it->second.name};
    body = {{"target", session.target},
            {"secret", session.secret},
            {"payload", {{"project-name", it->second.project}, {"container-name", it->second.name}}}};
    ++next_;
    sessions_.push_back(std::move(session));
    // With 256 kept, the 257th session pushes out the oldest.
    if (sessions_.size() > kKeptSessions) sessions_.pop_front();
  }
  w.SendJson(200, body);
}

void Engine::ShowSession(const HttpRequest& request, ResponseWriter& w) {
  std::string container;
  {
    std::lock_guard lock(mu_);
    // Looks up by target with a linear scan, oldest session first.
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const Session& s) { return s.target == request.params[0]; });
    if (it == sessions_.end()) return SendError(w, 404, "session not found");
    // A missing secret query also fails this comparison and answers 403.
    if (request.Query("secret") != it->secret) return SendError(w, 403, "invalid session secret");
    container = it->container;
  }
  // The container name comes from a flow: escape it for the page.
  std::string escaped;
  // For example, a&b becomes a&amp;b.
  for (const char c : container) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  // {0} puts the same escaped name into both the title and the paragraph.
  w.Send(200,
         fmt::format("<!doctype html>\n<title>{0}</title>\n<p>Interactive session into container "
                     "<b>{0}</b> (simulated: nothing runs behind it).</p>\n",
                     escaped),
         {{"Content-Type", "text/html; charset=utf-8"}});
}

// --- the realtime socket ----------------------------------------------------

void Engine::Realtime(const HttpRequest& request, ResponseWriter& w) {
  // The secret and refusal are copied under mu_, so checking and replying run unlocked.
  int refuse = 0;
  std::string refuse_body;
  std::string secret;
  {
    std::lock_guard lock(mu_);
    refuse = refuse_status_;
    refuse_body = refuse_body_;
    secret = api_secret_;
  }
  if (!secret.empty() && request.Header("x-secret-key") != secret) return SendError(w, 401, "invalid secret");
  // A refusal set by RefuseSockets answers before any upgrade with that status and body.
  if (refuse != 0) return w.Send(refuse, refuse_body, {{"Content-Type", "application/json"}});
  auto connection = WebSocketConnection::Accept(request, w);
  // A null connection means the upgrade did not happen, so there is nothing to track.
  if (!connection) return;
  std::list<Socket>::iterator self;
  {
    std::lock_guard lock(mu_);
    // Each socket starts unsubscribed. Only a "watch" message subscribes it, and Push reaches
    // subscribers only.
    self = sockets_.insert(sockets_.end(), Socket{connection, false});
    // Wakes the Wait methods, which re-check their conditions under mu_.
    cv_.notify_all();
  }
  // Runs until Receive returns empty; then the socket is unregistered and closed.
  while (auto message = connection->Receive()) {
    const json parsed = json::parse(message->payload, nullptr, false);
    std::string event;
    if (parsed.is_object()) {
      const auto it = parsed.find("event");
      if (it != parsed.end() && it->is_string()) event = it->get<std::string>();
    }
    {
      std::lock_guard lock(mu_);
      // Counts every message even when none are recorded, so WaitForSocketMessages works with a
      // limit of 0.
      ++socket_message_count_;
      if (record_limit_ > 0) {
        if (socket_messages_.size() >= record_limit_) socket_messages_.pop_front();
        socket_messages_.push_back(message->payload);
      }
      if (event == "watch") self->subscribed = true;
      cv_.notify_all();
    }
    // The pong is sent outside mu_.
    if (event == "ping") connection->Send(Event("pong", nullptr).dump());
  }
  {
    std::lock_guard lock(mu_);
    sockets_.erase(self);
    cv_.notify_all();
  }
  connection->Close();
}

// Returns shared_ptr copies, so sending runs without mu_ and a connection outlives the removal of
// its entry.
std::vector<std::shared_ptr<WebSocketConnection>> Engine::Sockets(bool subscribed_only) const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WebSocketConnection>> out;
  for (const auto& socket : sockets_) {
    if (socket.subscribed || !subscribed_only) out.push_back(socket.connection);
  }
  return out;
}

// Sleeps after each event, the last one included. Returns false at the first Sleep that reports
// false, and the remaining events are not pushed.
bool Engine::PushAll(const std::vector<json>& events, ResponseWriter& w) {
  for (const auto& event : events) {
    Push(event);
    if (options_.event_pause.count() > 0 && !w.Sleep(options_.event_pause)) return false;
  }
  return true;
}

void Engine::Push(const json& message) {
  const std::string text = message.dump();
  for (const auto& socket : Sockets(true)) socket->Send(text);
}

void Engine::SendRaw(const std::string& payload, bool binary) {
  for (const auto& socket : Sockets(false)) {
    socket->Send(payload, binary ? WebSocketConnection::Opcode::kBinary : WebSocketConnection::Opcode::kText);
  }
}

void Engine::DropSockets() {
  for (const auto& socket : Sockets(false)) socket->Cut();
}

// Frames are concatenated into batches of at least 256 KiB and written raw to the subscribers
// found at the start. Writing ok second in socket->SendRaw(batch) && ok sends each batch to every
// socket even after one write failed. After a failed flush no more frames are built, and the
// result is false. A count of 0 sends nothing and returns true.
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

// Each notify re-checks the condition; the result is true if it held before the timeout.
bool Engine::WaitForSubscribers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.subscribed; })) >= count;
  });
}

bool Engine::WaitForSocketMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return socket_message_count_ >= count; });
}

bool Engine::WaitForNoSockets(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sockets_.empty(); });
}

// --- scripting and records --------------------------------------------------

void Engine::SetSecret(std::string secret) {
  std::lock_guard lock(mu_);
  api_secret_ = secret;
  proxy_secret_ = std::move(secret);
}

void Engine::SetReply(const std::string& method, const std::string& raw_path_pattern, EngineReply reply) {
  AddApiScript({method, raw_path_pattern, std::move(reply), nullptr});
}

void Engine::HandleRaw(const std::string& method, const std::string& raw_path_pattern, HttpServer::Handler handler) {
  AddApiScript({method, raw_path_pattern, {}, std::move(handler)});
}

// The script is stored so a later StartApi installs it again, and it is installed on a running
// server outside mu_.
void Engine::AddApiScript(Scripted scripted) {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(mu_);
    api_replies_.push_back(scripted);
    server = api_;
  }
  if (server) InstallScripted(*server, scripted);
}

void Engine::SetProxyReply(const std::string& raw_path_pattern, EngineReply reply) {
  std::lock_guard lifecycle(lifecycle_mu_);
  // Proxy scripts always answer POST.
  Scripted scripted{"POST", raw_path_pattern, std::move(reply), nullptr};
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(mu_);
    proxy_replies_.push_back(scripted);
    server = proxy_;
  }
  if (server) InstallScripted(*server, scripted);
}

// Applies to the running servers, then trims the kept requests and socket messages to the new
// limit; 0 drops them all.
void Engine::SetRecordLimit(std::size_t limit) {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::lock_guard lock(mu_);
  record_limit_ = limit;
  if (api_) api_->SetRecordLimit(limit);
  if (proxy_) proxy_->SetRecordLimit(limit);
  KeepLocked(past_api_requests_, {});
  KeepLocked(past_proxy_requests_, {});
  while (socket_messages_.size() > limit) socket_messages_.pop_front();
}

// Stored so servers started later get them too.
void Engine::SetObservers(HttpServer::Observer api, HttpServer::Observer proxy) {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::lock_guard lock(mu_);
  api_observer_ = std::move(api);
  proxy_observer_ = std::move(proxy);
  if (api_) api_->SetObserver(api_observer_);
  if (proxy_) proxy_->SetObserver(proxy_observer_);
}

// A status of 0 lifts the refusal. This affects only new upgrades; open sockets stay.
void Engine::RefuseSockets(int status, std::string body) {
  std::lock_guard lock(mu_);
  refuse_status_ = status;
  refuse_body_ = std::move(body);
}

// Stopped servers' requests come first, then those of the running server.
std::vector<HttpRequest> Engine::Requests() const {
  std::lock_guard lock(mu_);
  std::vector<HttpRequest> all = past_api_requests_;
  if (api_) {
    for (auto& request : api_->Requests()) all.push_back(std::move(request));
  }
  return all;
}

std::vector<HttpRequest> Engine::ProxyRequests() const {
  std::lock_guard lock(mu_);
  std::vector<HttpRequest> all = past_proxy_requests_;
  if (proxy_) {
    for (auto& request : proxy_->Requests()) all.push_back(std::move(request));
  }
  return all;
}

std::vector<std::string> Engine::SocketMessages() const {
  std::lock_guard lock(mu_);
  // Copies the recorded messages in arrival order.
  return {socket_messages_.begin(), socket_messages_.end()};
}

std::size_t Engine::OpenSockets() const {
  std::lock_guard lock(mu_);
  return sockets_.size();
}

// Counts only sockets that sent "watch"; OpenSockets counts all of them.
std::size_t Engine::Subscribers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.subscribed; }));
}

}  // namespace fake
