#pragma once
// A fake Docker daemon that speaks the Docker Engine API over a real Unix
// socket (or loopback TCP), keeps images, networks and containers like a
// daemon, plays scripted pulls and health checks, and records every request.
//
//   auto daemon = fake::DockerDaemon::StartUnix(dir / "docker.sock");
//   daemon->AddImage("tembra/redis:latest");          // the registry has it
//   daemon->SetHealth("tembra-redis", {.statuses = {"starting", "healthy"}});
//   env["DOCKER_HOST"] = daemon->host();
//   ... run the tool ...
//   auto creates = daemon->RequestsTo("POST", "/containers/create");
//
// Behaviour copied from a real daemon: a second container or network of one
// name is refused (409, the network's message contains "already exists");
// stopping a container that is not running answers 304; a host port that is
// taken fails the start (500), not the create; a container with a terminal
// logs plain text, one without gets the 8-byte frame headers; a pull of an
// image the registry does not have fails at once with 500 and a JSON body;
// creating a container needs its image (pulled or added as local) and its
// network; removing a running container needs force.
//
// Health follows either the count of inspections (the default, for tests
// that script each answer) or the clock (HealthScript::verdict_after, as a
// daemon's periodic checks do). A container hook lets an owner act when a
// container starts, stops or goes away, as the programs inside it would.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.h"

namespace fake {

/// What the daemon streams for one image pull. The stream is chunked; each
/// piece is written as one chunk.
struct PullScript {
  enum class End {
    kClean,    // the stream ends properly; the image becomes local
    kCut,      // the connection is closed after the pieces, mid-stream
    kEndless,  // `endless_piece` repeats until the client goes away
  };
  std::vector<std::string> pieces{};
  End end = End::kClean;
  std::string endless_piece{};
  /// A pause before each piece.
  std::chrono::milliseconds piece_delay{0};
  /// Produces the stream instead of `pieces` when set: calls `write` with
  /// each piece until it returns false (client gone) or the stream is done.
  std::function<void(const std::function<bool(std::string_view)>& write)> generator{};
};

/// A small, realistic progress stream for `reference`: two layers
/// announced, downloaded, extracted and completed.
[[nodiscard]] PullScript DefaultPullScript(const std::string& reference);

/// How LayeredPullScript shapes a pull.
struct LayeredPull {
  /// Layers of the image, at least 1.
  int layers = 4;
  /// About how long the whole stream takes, spread evenly over its pieces.
  std::chrono::milliseconds duration{1500};
  /// The stream breaks off about halfway, in the middle of an object.
  bool broken = false;
};

/// A pull as a registry serves it: the layers are announced, downloaded
/// together (Downloading with growing byte counts, Verifying Checksum,
/// Download complete), then extracted one after another (Extracting with
/// byte counts, Pull complete), then Digest and Status. Layer sizes derive
/// from `reference`, so the same image always streams the same.
[[nodiscard]] PullScript LayeredPullScript(const std::string& reference, const LayeredPull& how = {});

/// How a container reports itself once started.
struct HealthScript {
  /// State.Health.Status of successive inspections after each start; the
  /// last one repeats. Empty: the inspection has no Health record at all.
  std::vector<std::string> statuses{"healthy"};
  /// The Output of each entry of State.Health.Log, oldest first.
  std::vector<std::string> outputs{};
  /// The body of successive log requests; the last one repeats. Empty: an
  /// empty log.
  std::vector<std::string> logs{};
  /// When set, the clock decides instead of the count of requests: the
  /// status is "starting" until this long after each start and the last of
  /// `statuses` from then on; the log moves through `logs` evenly over the
  /// same time and stays at the last one.
  std::optional<std::chrono::milliseconds> verdict_after{};
};

/// What happened to a container, for DockerDaemon::SetContainerHook.
enum class ContainerChange {
  kStart,   // it is about to run
  kStop,    // it ran and has stopped
  kRemove,  // it is about to go away (it may still be running: forced)
};

class DockerDaemon {
 public:
  struct Container {
    std::string id;
    std::string name;
    std::string status;  // "created", "running" or "exited"
    /// The create request's body as sent.
    nlohmann::json config;
    int starts = 0;
    /// The signal of the last stop request.
    std::string stop_signal;
  };

  /// Listens on a Unix socket at `socket_path`.
  [[nodiscard]] static std::unique_ptr<DockerDaemon> StartUnix(const std::string& socket_path);
  /// Listens on 127.0.0.1 at a free port.
  [[nodiscard]] static std::unique_ptr<DockerDaemon> StartTcp();

  /// Stops serving: closes every connection and waits for the handlers.
  ~DockerDaemon();
  DockerDaemon(const DockerDaemon&) = delete;
  DockerDaemon& operator=(const DockerDaemon&) = delete;

  /// The DOCKER_HOST value that reaches this daemon.
  [[nodiscard]] std::string host() const;
  /// The server underneath, for routes a test wants to override.
  [[nodiscard]] HttpServer& server() { return *server_; }

  // Scripting; any thread, any time.

  /// The /version reply: ApiVersion, Os and Arch (default 1.44, linux, amd64).
  void SetVersion(std::string api_version, std::string os = "linux", std::string arch = "amd64");
  /// A raw /version reply instead, for bodies that do not decode or errors.
  void SetVersionReply(int status, std::string body);
  /// Puts `reference` ("name:tag") in the registry, pulled with `script`.
  void AddImage(const std::string& reference, std::optional<PullScript> script = std::nullopt);
  /// Makes `reference` present locally without a pull.
  void AddLocalImage(const std::string& reference);
  /// Scripts the health and logs of the container `name`.
  void SetHealth(const std::string& name, HealthScript script);
  /// The health and logs of containers without a script of their own (at
  /// first: healthy at the first inspection, with an empty log).
  void SetDefaultHealth(HealthScript script);
  /// Marks a host port as held by something outside Docker.
  void OccupyHostPort(int port);

  /// Told of each change of a container with its record after the change
  /// (for kRemove: before). For kStart, returning a text refuses the start
  /// with 500 and that message, and the container stays created. The hook
  /// runs on the request's thread while no other start, stop or removal
  /// runs; it may read the daemon's state but must not start, stop or
  /// remove containers. Null: nobody is told.
  using ContainerHook = std::function<std::optional<std::string>(const Container&, ContainerChange)>;
  void SetContainerHook(ContainerHook hook);
  // State, for assertions.

  [[nodiscard]] std::optional<Container> GetContainer(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> ContainerNames() const;
  [[nodiscard]] bool HasNetwork(const std::string& name) const;
  [[nodiscard]] bool HasLocalImage(const std::string& reference) const;

  /// Every request received, in order.
  [[nodiscard]] std::vector<HttpRequest> Requests() const { return server_->Requests(); }
  /// The requests with this method whose path, after any "/v<version>"
  /// prefix, is `path` ("/containers/create", "/containers/tembra-api/start").
  [[nodiscard]] std::vector<HttpRequest> RequestsTo(const std::string& method, const std::string& path) const;

 private:
  explicit DockerDaemon(std::unique_ptr<HttpServer> server);
  void InstallRoutes();

  void Version(ResponseWriter& w);
  void Pull(const HttpRequest& request, ResponseWriter& w);
  void CreateNetwork(const HttpRequest& request, ResponseWriter& w);
  void CreateContainer(const HttpRequest& request, ResponseWriter& w);
  void Start(const std::string& name, ResponseWriter& w);
  void Stop(const HttpRequest& request, const std::string& name, ResponseWriter& w);
  void Remove(const HttpRequest& request, const std::string& name, ResponseWriter& w);
  void Logs(const std::string& name, ResponseWriter& w);
  void Inspect(const std::string& name, ResponseWriter& w);

  struct ContainerRecord {
    Container container;
    int inspections = 0;  // since the last start
    int log_reads = 0;    // since the last start
    std::chrono::steady_clock::time_point started_at{};
  };
  ContainerRecord* Find(const std::string& name_or_id);
  const HealthScript& HealthOf(const std::string& name) const;
  // Runs the hook outside mu_; nullopt when there is none.
  std::optional<std::string> Tell(const Container& container, ContainerChange change);

  std::unique_ptr<HttpServer> server_;
  // Held through each start, stop and removal, so that the hook sees them
  // one at a time; taken before mu_, never while holding it.
  std::mutex lifecycle_mu_;

  mutable std::mutex mu_;  // guards everything below
  int version_status_ = 200;
  std::string version_body_;
  std::map<std::string, PullScript> registry_;
  std::set<std::string> local_images_;
  std::map<std::string, std::string> networks_;  // name -> id
  std::map<std::string, ContainerRecord> containers_;
  std::map<std::string, HealthScript> health_;
  HealthScript default_health_;
  ContainerHook hook_;
  std::set<int> occupied_ports_;
  int next_id_ = 1;
};

}  // namespace fake
