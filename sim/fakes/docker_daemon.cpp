/*
 * Serves a fake Docker Engine API. InstallRoutes maps each method and path, with an optional
 * /v<version> prefix, to a handler that reads or changes images, networks and containers under
 * mu_. A pull streams a copy of the PullScript registered for the reference, usually built by
 * DefaultPullScript or LayeredPullScript. A pull makes the image local only on a clean end, and
 * CreateContainer needs a local image. Start, Stop and Remove hold lifecycle_mu_ throughout and
 * call the hook through Tell with mu_ released. Inspect and Logs pick health status and log text
 * from the container's HealthScript, either by counting requests since the last start or by the
 * time since it.
 */
#include "fakes/docker_daemon.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace fake {

namespace {

using nlohmann::json;

// Routes accept an optional API version prefix, as the daemon does.
constexpr char kPrefix[] = "(?:/v[0-9.]+)?";
// One path segment, captured; the handlers take it as r.params[0] and resolve it with Find, so
// either a name or a full id works.
constexpr char kNamePart[] = "([^/]+)";

// Prepends the optional version: Route("/_ping") matches both "/_ping" and "/v1.44/_ping".
std::string Route(const std::string& rest) { return kPrefix + rest; }

json Message(const std::string& text) { return json{{"message", text}}; }

// A progress line ends in "\r\n". With total > 0 it carries the counts and a fixed bar, so (1024,
// 8192) gives progress "[=>   ] 1024B/8192B"; otherwise progressDetail is an empty object.
std::string ProgressLine(const std::string& id, const std::string& status, long long current, long long total) {
  json line = {{"status", status}, {"id", id}};
  if (total > 0) {
    line["progressDetail"] = {{"current", current}, {"total", total}};
    line["progress"] = fmt::format("[=>   ] {}B/{}B", current, total);
  } else {
    line["progressDetail"] = json::object();
  }
  return line.dump() + "\r\n";
}

// "tembra/redis" + "latest" -> "tembra/redis:latest"; digests join with "@".
std::string Reference(const std::string& name, const std::string& tag) {
  // An empty tag means latest. A tag starting "sha256:" is a digest, so "redis" with "sha256:ab"
  // gives "redis@sha256:ab".
  if (tag.empty()) return name + ":latest";
  return name + (tag.rfind("sha256:", 0) == 0 ? "@" : ":") + tag;
}

// The host ports a create body binds, as "6379/tcp" keys with their host port.
std::vector<std::pair<std::string, std::string>> HostPorts(const json& config) {
  std::vector<std::pair<std::string, std::string>> ports;
  // A missing HostConfig or PortBindings, or one that is not an object, yields no ports.
  const json host_config = config.value("HostConfig", json::object());
  if (!host_config.is_object()) return ports;
  const json bindings = host_config.value("PortBindings", json::object());
  if (!bindings.is_object()) return ports;
  for (const auto& [port, list] : bindings.items()) {
    if (!list.is_array()) continue;
    // Only the protocol of the key is kept, and it is "tcp" when the key has no slash: "53/udp"
    // gives "udp" and "8080" gives "tcp". Bindings without a string HostPort are skipped.
    const std::string protocol = port.find('/') == std::string::npos ? "tcp" : port.substr(port.find('/') + 1);
    for (const auto& binding : list) {
      if (binding.is_object() && binding.contains("HostPort") && binding["HostPort"].is_string()) {
        ports.emplace_back(protocol, binding["HostPort"].get<std::string>());
      }
    }
  }
  return ports;
}

// FNV-1a: a hash that is the same in every build, for sizes and ids that
// must not change from one run to the next.
std::uint64_t StableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Docker's own rendering of a byte count: "12.34MB", "512B".
std::string HumanBytes(long long bytes) {
  // Decimal steps: 999 gives "999B", 1500 gives "1.5kB" and 12345678 gives "12.35MB".
  if (bytes < 1000) return fmt::format("{}B", bytes);
  if (bytes < 1000 * 1000) return fmt::format("{:.1f}kB", static_cast<double>(bytes) / 1e3);
  return fmt::format("{:.2f}MB", static_cast<double>(bytes) / 1e6);
}

std::string LayerLine(const std::string& id, const std::string& status, long long current, long long total) {
  json line = {{"status", status}, {"id", id}};
  if (total > 0) {
    constexpr int kWidth = 50;
    // The bar is 50 columns wide. Current 4096 of 8192 fills 25, drawn as 24 '=', then '>', then
    // 25 spaces. At 0 the bar is all spaces; at the total it is 49 '=' and '>'.
    const int filled = static_cast<int>(kWidth * current / total);
    const std::string bar = std::string(static_cast<std::size_t>(std::max(filled - 1, 0)), '=') +
                            (filled > 0 ? ">" : "") + std::string(static_cast<std::size_t>(kWidth - filled), ' ');
    line["progressDetail"] = {{"current", current}, {"total", total}};
    line["progress"] = fmt::format("[{}] {:>8}/{}", bar, HumanBytes(current), HumanBytes(total));
  } else {
    line["progressDetail"] = json::object();
  }
  return line.dump() + "\r\n";
}

std::string Frame(std::string_view text) {
  // Stream type 1 (standard output), three zero bytes, a big-endian length.
  std::string frame = {'\x01', '\0', '\0', '\0'};
  const auto size = static_cast<std::uint32_t>(text.size());
  // The length goes high byte first, so 300 bytes give 00 00 01 2C, and the header is always 8
  // bytes before the text.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  frame += text;
  return frame;
}

}  // namespace

PullScript DefaultPullScript(const std::string& reference) {
  // Splits at the last ':', so "tembra/redis:latest" gives tag "latest" and "Pulling from
  // tembra/redis". With no ':', rfind is npos, npos + 1 wraps to 0, and the whole reference is
  // both tag and name.
  const std::string tag = reference.substr(reference.rfind(':') + 1);
  PullScript script;
  script.pieces.push_back(
      json{{"status", "Pulling from " + reference.substr(0, reference.rfind(':'))}, {"id", tag}}.dump() + "\r\n");
  for (const char* layer : {"a1b2c3d4e5f6", "0f9e8d7c6b5a"}) {
    script.pieces.push_back(ProgressLine(layer, "Pulling fs layer", 0, 0));
  }
  // Two download steps. The second layer reports half the first's bytes: 512 then 2048 of 8192,
  // against 1024 then 4096.
  for (long long current : {1024LL, 4096LL}) {
    script.pieces.push_back(ProgressLine("a1b2c3d4e5f6", "Downloading", current, 8192));
    script.pieces.push_back(ProgressLine("0f9e8d7c6b5a", "Downloading", current / 2, 8192));
  }
  for (const char* layer : {"a1b2c3d4e5f6", "0f9e8d7c6b5a"}) {
    script.pieces.push_back(ProgressLine(layer, "Download complete", 0, 0));
    script.pieces.push_back(ProgressLine(layer, "Extracting", 4096, 8192));
    script.pieces.push_back(ProgressLine(layer, "Pull complete", 0, 0));
  }
  script.pieces.push_back(json{{"status", "Digest: sha256:" + std::string(64, 'e')}}.dump() + "\r\n");
  script.pieces.push_back(json{{"status", "Status: Downloaded newer image for " + reference}}.dump() + "\r\n");
  return script;
}

PullScript LayeredPullScript(const std::string& reference, const LayeredPull& how) {
  const std::size_t colon = reference.rfind(':');
  const std::string name = reference.substr(0, colon);
  // Unlike DefaultPullScript, a reference without ':' gets the tag "latest".
  const std::string tag = colon == std::string::npos ? "latest" : reference.substr(colon + 1);
  struct Layer {
    std::string id;
    long long size;
    int steps;
  };
  std::vector<Layer> layers;
  // There is at least one layer, even when how.layers is 0 or negative.
  for (int i = 0; i < std::max(how.layers, 1); ++i) {
    const std::uint64_t hash = StableHash(fmt::format("{}#{}", reference, i));
    // Sizes fall in 400000..30399999 bytes, and download steps in 3..9, one more per 5 MB; a
    // 12000000-byte layer takes 5 steps. The id is the hash's low 48 bits as 12 hex digits.
    const long long size = 400000 + static_cast<long long>(hash % 30000000);
    layers.push_back({fmt::format("{:012x}", hash & 0xffffffffffffULL), size, 3 + static_cast<int>(size / 5000000)});
  }

  PullScript script;
  auto& pieces = script.pieces;
  pieces.push_back(json{{"status", "Pulling from " + name}, {"id", tag}}.dump() + "\r\n");
  for (const auto& layer : layers) pieces.push_back(LayerLine(layer.id, "Pulling fs layer", 0, 0));
  for (std::size_t i = 1; i < layers.size(); ++i) pieces.push_back(LayerLine(layers[i].id, "Waiting", 0, 0));
  // All layers download at once, each in its own number of steps of
  // uneven size; the smaller ones finish first.
  for (int step = 1;; ++step) {
    bool any = false;
    for (const auto& layer : layers) {
      // Before its last step, a layer reports (step*1000 minus 0..599) / (steps*1000) of its size,
      // so its counts always grow; step 1 of 3 lands between 13.4% and 33.3%. At its last step it
      // verifies and completes, and after that it is silent.
      if (step < layer.steps) {
        const long long uneven = static_cast<long long>(StableHash(fmt::format("{}/{}", layer.id, step)) % 600);
        const long long current = layer.size * (step * 1000LL - uneven) / (layer.steps * 1000LL);
        pieces.push_back(LayerLine(layer.id, "Downloading", current, layer.size));
        any = true;
      } else if (step == layer.steps) {
        pieces.push_back(LayerLine(layer.id, "Verifying Checksum", 0, 0));
        pieces.push_back(LayerLine(layer.id, "Download complete", 0, 0));
        any = true;
      }
    }
    // The loop ends at the first step beyond every layer's count, so the layer with the most steps
    // sets the length.
    if (!any) break;
  }
  // Layers are extracted in order, one after another.
  for (const auto& layer : layers) {
    constexpr int kExtractSteps = 4;
    for (int step = 1; step <= kExtractSteps; ++step) {
      pieces.push_back(LayerLine(layer.id, "Extracting", layer.size * step / kExtractSteps, layer.size));
    }
    pieces.push_back(LayerLine(layer.id, "Pull complete", 0, 0));
  }
  // Four hashes of the reference, with suffixes 1 to 4 and 16 hex digits each, make a 64-digit
  // digest that is the same every time for a given reference.
  pieces.push_back(json{{"status", fmt::format("Digest: sha256:{:016x}{:016x}{:016x}{:016x}",
                                               StableHash(reference + "1"), StableHash(reference + "2"),
                                               StableHash(reference + "3"), StableHash(reference + "4"))}}
                       .dump() +
                   "\r\n");
  pieces.push_back(json{{"status", "Status: Downloaded newer image for " + name + ":" + tag}}.dump() + "\r\n");

  if (how.broken) {
    // Keeps the first half of the pieces, rounded down, and ends on an unfinished JSON object with
    // no line end; End::kCut then closes the connection after it.
    pieces.resize(pieces.size() / 2);
    pieces.push_back(R"({"status":"Downloading","progressDetail":{"current":)");
    script.end = PullScript::End::kCut;
  }
  // The delay counts the broken tail too and truncates: 1500 ms over 60 pieces gives 25 ms each.
  script.piece_delay = how.duration / static_cast<long>(pieces.size());
  return script;
}

std::unique_ptr<DockerDaemon> DockerDaemon::StartUnix(const std::string& socket_path) {
  return std::unique_ptr<DockerDaemon>(new DockerDaemon(HttpServer::ListenUnix(socket_path)));
}

std::unique_ptr<DockerDaemon> DockerDaemon::StartTcp() {
  return std::unique_ptr<DockerDaemon>(new DockerDaemon(HttpServer::ListenTcp()));
}

DockerDaemon::DockerDaemon(std::unique_ptr<HttpServer> server) : server_(std::move(server)) {
  SetVersion("1.44");
  InstallRoutes();
}

DockerDaemon::~DockerDaemon() {
  // The handlers use the state below: they must have ended before it goes.
  server_->Stop();
}

std::string DockerDaemon::host() const {
  if (!server_->socket_path().empty()) return "unix://" + server_->socket_path();
  return fmt::format("tcp://127.0.0.1:{}", server_->port());
}

void DockerDaemon::InstallRoutes() {
  HttpServer& s = *server_;
  s.Handle("GET", Route("/version"), [this](const HttpRequest&, ResponseWriter& w) { Version(w); });
  // Clients read the daemon's API version from the ping's headers; some ask
  // with HEAD first, which has no body.
  s.Handle("GET", Route("/_ping"), [](const HttpRequest&, ResponseWriter& w) {
    // Api-Version here stays 1.44 whatever SetVersion sets; only the /version body follows
    // SetVersion.
    w.Send(200, "OK", {{"Api-Version", "1.44"}, {"Content-Type", "text/plain"}});
  });
  s.Handle("HEAD", Route("/_ping"), [](const HttpRequest&, ResponseWriter& w) {
    w.Send(200, "", {{"Api-Version", "1.44"}, {"Content-Type", "text/plain"}});
  });
  s.Handle("POST", Route("/images/create"), [this](const HttpRequest& r, ResponseWriter& w) { Pull(r, w); });
  s.Handle("POST", Route("/networks/create"), [this](const HttpRequest& r, ResponseWriter& w) { CreateNetwork(r, w); });
  s.Handle("POST", Route("/containers/create"),
           [this](const HttpRequest& r, ResponseWriter& w) { CreateContainer(r, w); });
  s.Handle("POST", Route(std::string("/containers/") + kNamePart + "/start"),
           [this](const HttpRequest& r, ResponseWriter& w) { Start(r.params[0], w); });
  s.Handle("POST", Route(std::string("/containers/") + kNamePart + "/stop"),
           [this](const HttpRequest& r, ResponseWriter& w) { Stop(r, r.params[0], w); });
  s.Handle("DELETE", Route(std::string("/containers/") + kNamePart),
           [this](const HttpRequest& r, ResponseWriter& w) { Remove(r, r.params[0], w); });
  s.Handle("GET", Route(std::string("/containers/") + kNamePart + "/logs"),
           [this](const HttpRequest& r, ResponseWriter& w) { Logs(r.params[0], w); });
  s.Handle("GET", Route(std::string("/containers/") + kNamePart + "/json"),
           [this](const HttpRequest& r, ResponseWriter& w) { Inspect(r.params[0], w); });
}

// --- scripting and state ----------------------------------------------------

void DockerDaemon::SetVersion(std::string api_version, std::string os, std::string arch) {
  // Only ApiVersion, Os and Arch vary; the other fields are fixed.
  const json body = {{"Platform", {{"Name", "Docker Engine - Community"}}},
                     {"Version", "25.0.3"},
                     {"ApiVersion", api_version},
                     {"MinAPIVersion", "1.24"},
                     {"GitCommit", "f417435"},
                     {"GoVersion", "go1.21.6"},
                     {"Os", os},
                     {"Arch", arch},
                     {"KernelVersion", "6.1.0"}};
  SetVersionReply(200, body.dump());
}

void DockerDaemon::SetVersionReply(int status, std::string body) {
  std::lock_guard lock(mu_);
  version_status_ = status;
  version_body_ = std::move(body);
}

void DockerDaemon::AddImage(const std::string& reference, std::optional<PullScript> script) {
  std::lock_guard lock(mu_);
  // A later call for the same reference replaces its script. Without a script, the default
  // two-layer stream is used.
  registry_.insert_or_assign(reference, script ? std::move(*script) : DefaultPullScript(reference));
}

void DockerDaemon::AddLocalImage(const std::string& reference) {
  std::lock_guard lock(mu_);
  local_images_.insert(reference);
}

void DockerDaemon::SetHealth(const std::string& name, HealthScript script) {
  std::lock_guard lock(mu_);
  health_.insert_or_assign(name, std::move(script));
}

void DockerDaemon::SetDefaultHealth(HealthScript script) {
  std::lock_guard lock(mu_);
  default_health_ = std::move(script);
}

void DockerDaemon::OccupyHostPort(int port) {
  std::lock_guard lock(mu_);
  occupied_ports_.insert(port);
}

void DockerDaemon::SetContainerHook(ContainerHook hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

// Copies the hook under mu_ and calls it unlocked. The hook can then use the getters, which take
// mu_, and a SetContainerHook during the call does not destroy the copy being run.
std::optional<std::string> DockerDaemon::Tell(const Container& container, ContainerChange change) {
  ContainerHook hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (!hook) return std::nullopt;
  return hook(container, change);
}

const HealthScript& DockerDaemon::HealthOf(const std::string& name) const {
  const auto it = health_.find(name);
  return it != health_.end() ? it->second : default_health_;
}

std::optional<DockerDaemon::Container> DockerDaemon::GetContainer(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = containers_.find(name);
  if (it == containers_.end()) return std::nullopt;
  return it->second.container;
}

std::vector<std::string> DockerDaemon::ContainerNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, record] : containers_) names.push_back(name);
  return names;
}

bool DockerDaemon::HasNetwork(const std::string& name) const {
  std::lock_guard lock(mu_);
  return networks_.count(name) > 0;
}

bool DockerDaemon::HasLocalImage(const std::string& reference) const {
  std::lock_guard lock(mu_);
  return local_images_.count(reference) > 0;
}

std::vector<HttpRequest> DockerDaemon::RequestsTo(const std::string& method, const std::string& path) const {
  // Escapes regex characters in path so that it matches literally, then allows the version prefix.
  // "/containers/a.b/start" matches "/v1.44/containers/a.b/start" but not "/containers/aXb/start".
  const std::regex pattern(Route(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
  std::vector<HttpRequest> matching;
  for (auto& request : server_->Requests()) {
    if (request.method == method && std::regex_match(request.path, pattern)) matching.push_back(std::move(request));
  }
  return matching;
}

DockerDaemon::ContainerRecord* DockerDaemon::Find(const std::string& name_or_id) {
  // A leading '/' is dropped, so "/tembra-api" finds "tembra-api". A name is tried first, then an
  // exact full id; an id prefix never matches.
  const std::string name = name_or_id.rfind('/', 0) == 0 ? name_or_id.substr(1) : name_or_id;
  if (auto it = containers_.find(name); it != containers_.end()) return &it->second;
  for (auto& [key, record] : containers_) {
    if (record.container.id == name) return &record;
  }
  return nullptr;
}

// --- endpoints --------------------------------------------------------------

void DockerDaemon::Version(ResponseWriter& w) {
  int status;
  std::string body;
  {
    std::lock_guard lock(mu_);
    status = version_status_;
    body = version_body_;
  }
  w.Send(status, body, {{"Content-Type", "application/json"}, {"Api-Version", "1.44"}});
}

void DockerDaemon::Pull(const HttpRequest& request, ResponseWriter& w) {
  // Without fromImage or tag, the lookup is for ":latest", which fails unless that reference was
  // registered.
  const std::string name = request.Query("fromImage").value_or("");
  const std::string reference = Reference(name, request.Query("tag").value_or(""));
  PullScript script;
  {
    std::lock_guard lock(mu_);
    const auto it = registry_.find(reference);
    if (it == registry_.end()) {
      w.SendJson(500, Message(fmt::format("pull access denied for {}, repository does not exist or may require "
                                          "'docker login': denied: requested access to the resource is denied",
                                          name)));
      return;
    }
    // The script is copied under the lock, so the stream runs without mu_ and a later AddImage
    // does not affect it.
    script = it->second;
  }
  if (!w.Begin(200, ResponseWriter::Framing::kChunked, {{"Content-Type", "application/json"}})) return;
  auto write = [&w, &script](std::string_view piece) {
    // A false from Sleep or Write stops the stream. The delay comes before each piece, the first
    // one included.
    if (script.piece_delay.count() > 0 && !w.Sleep(script.piece_delay)) return false;
    return w.Write(piece);
  };
  if (script.generator) {
    // A generator replaces the pieces; after it returns, the script's end still applies.
    script.generator(write);
  } else {
    for (const auto& piece : script.pieces) {
      // A failed write returns before the end handling, so the image does not become local.
      if (!write(piece)) return;
    }
  }
  switch (script.end) {
    case PullScript::End::kClean: {
      {
        // Before the end, so that a client that saw the end finds the image.
        std::lock_guard lock(mu_);
        local_images_.insert(reference);
      }
      w.End();
      return;
    }
    case PullScript::End::kCut:
      w.Cut();
      return;
    case PullScript::End::kEndless:
      // Repeats until a write fails; the stream is never ended and the image never becomes local.
      while (write(script.endless_piece)) {
      }
      return;
  }
}

void DockerDaemon::CreateNetwork(const HttpRequest& request, ResponseWriter& w) {
  // Parses without exceptions: a body that is not valid JSON becomes a discarded value, which is
  // not an object, so the reply is 400.
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("Name") || !body["Name"].is_string()) {
    w.SendJson(400, Message("network name must be given"));
    return;
  }
  const std::string name = body["Name"].get<std::string>();
  std::lock_guard lock(mu_);
  if (networks_.count(name) > 0) {
    w.SendJson(409, Message(fmt::format("network with name {} already exists", name)));
    return;
  }
  // Networks and containers draw from one counter, so no two ids match; the first id is 63 zeros
  // followed by a 1.
  const std::string id = fmt::format("{:064x}", next_id_++);
  networks_[name] = id;
  w.SendJson(201, {{"Id", id}, {"Warning", ""}});
}

void DockerDaemon::CreateContainer(const HttpRequest& request, ResponseWriter& w) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    w.SendJson(400, Message("invalid JSON in the request body"));
    return;
  }
  const std::string name = request.Query("name").value_or("");
  // Needs at least two characters after an optional '/': "a" and an empty name fail, while "ab"
  // and "/ab" pass.
  static const std::regex kValidName("/?[a-zA-Z0-9][a-zA-Z0-9_.-]+");
  if (!std::regex_match(name, kValidName)) {
    w.SendJson(400,
               Message(fmt::format("Invalid container name ({}), only [a-zA-Z0-9][a-zA-Z0-9_.-] are allowed", name)));
    return;
  }
  const std::string image = body.value("Image", "");
  std::lock_guard lock(mu_);
  // A name that is already taken, or that equals an existing container's full id, conflicts with
  // 409.
  if (const ContainerRecord* existing = Find(name)) {
    w.SendJson(409, Message(fmt::format("Conflict. The container name \"/{}\" is already in use by container "
                                        "\"{}\". You have to remove (or rename) that container to be able to "
                                        "reuse that name.",
                                        name, existing->container.id)));
    return;
  }
  // The image must be local exactly as given, so "redis" does not match "redis:latest".
  if (local_images_.count(image) == 0) {
    w.SendJson(404, Message("No such image: " + image));
    return;
  }
  // Every network under EndpointsConfig must exist; the first missing one gives 404 and nothing is
  // created.
  const json endpoints = body.value("NetworkingConfig", json::object()).value("EndpointsConfig", json::object());
  for (const auto& [network, endpoint] : endpoints.items()) {
    if (networks_.count(network) == 0) {
      w.SendJson(404, Message(fmt::format("network {} not found", network)));
      return;
    }
  }
  ContainerRecord record;
  record.container.id = fmt::format("{:064x}", next_id_++);
  record.container.name = name;
  record.container.status = "created";
  // The whole create body is kept; Start reads its port bindings and Logs reads its Tty.
  record.container.config = body;
  containers_[name] = record;
  w.SendJson(201, {{"Id", record.container.id}, {"Warnings", json::array()}});
}

void DockerDaemon::Start(const std::string& name, ResponseWriter& w) {
  std::lock_guard lifecycle(lifecycle_mu_);
  Container starting;
  {
    std::lock_guard lock(mu_);
    ContainerRecord* record = Find(name);
    if (record == nullptr) {
      w.SendJson(404, Message("No such container: " + name));
      return;
    }
    if (record->container.status == "running") {
      w.Send(304, "");
      return;
    }
    // A host port counts as taken if OccupyHostPort marked it, or if another running container
    // binds the same protocol and host port. For example, when two containers map host 6379/tcp,
    // the second start fails with 500 while the first runs.
    for (const auto& [protocol, port] : HostPorts(record->container.config)) {
      bool taken = occupied_ports_.count(std::stoi(port)) > 0;
      for (const auto& [other_name, other] : containers_) {
        if (&other == record || other.container.status != "running") continue;
        for (const auto& [other_protocol, other_port] : HostPorts(other.container.config)) {
          taken = taken || (other_protocol == protocol && other_port == port);
        }
      }
      if (taken) {
        w.SendJson(500, Message(fmt::format("driver failed programming external connectivity on endpoint {} ({}): "
                                            "Bind for 0.0.0.0:{} failed: port is already allocated",
                                            record->container.name, record->container.id, port)));
        return;
      }
    }
    // Works on a copy, so the hook sees the state after the start while the record keeps its
    // status until the hook accepts.
    starting = record->container;
  }
  starting.status = "running";
  ++starting.starts;
  if (auto refusal = Tell(starting, ContainerChange::kStart)) {
    w.SendJson(500, Message(*refusal));
    return;
  }
  {
    // Still there: removals wait for lifecycle_mu_.
    std::lock_guard lock(mu_);
    ContainerRecord* record = Find(name);
    record->container.status = "running";
    ++record->container.starts;
    // The counters and the clock restart, so every start replays the health and log scripts from
    // their beginning.
    record->inspections = 0;
    record->log_reads = 0;
    record->started_at = std::chrono::steady_clock::now();
  }
  w.Send(204, "");
}

void DockerDaemon::Stop(const HttpRequest& request, const std::string& name, ResponseWriter& w) {
  std::lock_guard lifecycle(lifecycle_mu_);
  Container stopped;
  {
    std::lock_guard lock(mu_);
    ContainerRecord* record = Find(name);
    if (record == nullptr) {
      w.SendJson(404, Message("No such container: " + name));
      return;
    }
    record->container.stop_signal = request.Query("signal").value_or("");
    if (record->container.status != "running") {
      w.Send(304, "");
      return;
    }
    // Marked exited before the hook runs, so getters called from the hook already see the stop.
    record->container.status = "exited";
    stopped = record->container;
  }
  // Before the answer: once a stop returns, what ran inside has ended.
  (void)Tell(stopped, ContainerChange::kStop);
  w.Send(204, "");
}

void DockerDaemon::Remove(const HttpRequest& request, const std::string& name, ResponseWriter& w) {
  std::lock_guard lifecycle(lifecycle_mu_);
  Container removed;
  {
    std::lock_guard lock(mu_);
    ContainerRecord* record = Find(name);
    if (record == nullptr) {
      w.SendJson(404, Message("No such container: " + name));
      return;
    }
    const std::string force = request.Query("force").value_or("");
    // Only "1" or "true" force the removal of a running container.
    if (record->container.status == "running" && force != "1" && force != "true") {
      w.SendJson(409, Message(fmt::format("You cannot remove a running container {}. Stop the container before "
                                          "attempting removal or force remove",
                                          record->container.id)));
      return;
    }
    removed = record->container;
  }
  (void)Tell(removed, ContainerChange::kRemove);
  {
    std::lock_guard lock(mu_);
    containers_.erase(removed.name);
  }
  w.Send(204, "");
}

void DockerDaemon::Logs(const std::string& name, ResponseWriter& w) {
  std::string text;
  bool tty = false;
  {
    std::lock_guard lock(mu_);
    ContainerRecord* record = Find(name);
    if (record == nullptr) {
      w.SendJson(404, Message("No such container: " + name));
      return;
    }
    tty = record->container.config.value("Tty", false);
    const HealthScript& script = HealthOf(record->container.name);
    if (const auto& logs = script.logs; !logs.empty()) {
      // Count mode: the n-th read since the last start gets logs[n], and the last log repeats.
      std::size_t at = static_cast<std::size_t>(record->log_reads);
      if (script.verdict_after) {
        const auto elapsed = std::chrono::steady_clock::now() - record->started_at;
        const auto whole =
            std::max<std::chrono::steady_clock::duration>(*script.verdict_after, std::chrono::nanoseconds(1));
        // Clock mode spreads the logs over verdict_after: with three logs and 3000 ms, a read 1500
        // ms after the start gets logs[1]. The 1 ns floor avoids dividing by zero, and a container
        // that never started gets logs[0].
        at = record->container.starts == 0 ? 0 : static_cast<std::size_t>(elapsed * logs.size() / whole);
      }
      text = logs[std::min(at, logs.size() - 1)];
    }
    ++record->log_reads;
  }
  w.Begin(200, ResponseWriter::Framing::kChunked);
  // The text is framed only without a terminal and only when it is non-empty; an empty log gives
  // an empty body.
  w.Write(tty || text.empty() ? text : Frame(text));
  w.End();
}

void DockerDaemon::Inspect(const std::string& name, ResponseWriter& w) {
  // Holds mu_ for the whole reply, since HealthOf returns a reference into the guarded maps.
  std::lock_guard lock(mu_);
  ContainerRecord* record = Find(name);
  if (record == nullptr) {
    w.SendJson(404, Message("No such container: " + name));
    return;
  }
  const Container& container = record->container;
  json state = {{"Status", container.status},
                {"Running", container.status == "running"},
                {"Paused", false},
                {"Restarting", false},
                {"ExitCode", 0}};
  const HealthScript& script = HealthOf(container.name);
  // Health appears only after a start, and only when statuses are scripted.
  if (container.starts > 0 && !script.statuses.empty()) {
    const auto& statuses = script.statuses;
    std::string status;
    if (script.verdict_after) {
      // Clock mode reports "starting" until verdict_after has passed since the last start, then
      // the last status.
      const bool decided = std::chrono::steady_clock::now() - record->started_at >= *script.verdict_after;
      status = decided ? statuses.back() : "starting";
    } else {
      // Count mode: with {"starting", "healthy"}, the first inspection after a start sees starting
      // and every later one sees healthy.
      status = statuses[std::min<std::size_t>(static_cast<std::size_t>(record->inspections), statuses.size() - 1)];
    }
    json log = json::array();
    // No log entries are given while clock mode says starting. Each entry has fixed timestamps,
    // and its exit code is 1 only when unhealthy.
    if (status != "starting" || !script.verdict_after) {
      for (const auto& output : script.outputs) {
        log.push_back({{"Start", "2024-01-01T00:00:00.000000000Z"},
                       {"End", "2024-01-01T00:00:01.000000000Z"},
                       {"ExitCode", status == "unhealthy" ? 1 : 0},
                       {"Output", output}});
      }
    }
    // FailingStreak equals the number of log entries only when clock mode says unhealthy;
    // otherwise it is 0.
    const int failing = status == "unhealthy" && script.verdict_after ? static_cast<int>(log.size()) : 0;
    state["Health"] = {{"Status", status}, {"FailingStreak", failing}, {"Log", log}};
  }
  // Counted after the status is chosen, so the first inspection after a start uses statuses[0].
  ++record->inspections;
  w.SendJson(200, {{"Id", container.id},
                   {"Name", "/" + container.name},
                   {"State", state},
                   {"Config", container.config},
                   {"HostConfig", container.config.value("HostConfig", json::object())}});
}

}  // namespace fake
