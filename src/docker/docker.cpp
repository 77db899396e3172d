#include "docker/docker.h"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/text.h"
#include "docker/compose.h"
#include "docker/endpoint.h"
#include "docker/messages.h"
#include "docker/pull.h"
#include "docker/version.h"
#include "net/json.h"
#include "net/json_stream.h"

namespace service {

namespace {

// Texts of the daemon and its health wait.
constexpr char kAlreadyExists[] = "already exists";
constexpr char kHealthy[] = "healthy";
constexpr char kUnhealthy[] = "unhealthy";
constexpr char kStarting[] = "starting";
constexpr char kNoHealthOutput[] = "-";
constexpr char kWindows[] = "windows";
constexpr char kWindowsDockerSocket[] = "//./pipe/docker_engine";
constexpr char kUnixDockerSocket[] = "/var/run/docker.sock";
constexpr char kAlreadyStarted[] = "container already started";
constexpr char kAlreadyStopped[] = "container already stopped";

// The log of a container is shown in pieces of at most this many bytes.
constexpr std::size_t kLogPieceBytes = 1024;

std::string ContainerPath(std::string_view name, std::string_view action = {}) {
  return fmt::format("/containers/{}{}", net::EscapePathSegment(name), action);
}

// The daemon's refusal: the "message" of its JSON error body, else the body's
// text, else `no_body_reason` or the status.
std::string DaemonError(const net::Response& response, std::string_view no_body_reason) {
  std::string message;
  if (auto parsed = net::ParseJson(response.body); parsed.ok()) {
    message = net::GetString(*parsed, "message");
  } else {
    message = std::string(core::TrimSpace(response.body));
  }
  if (message.empty()) {
    message = !no_body_reason.empty() ? std::string(no_body_reason) : fmt::format("status {}", response.status);
  }
  return kDaemonErrorPrefix + message;
}

// A text member that may be missing or null but must not be of another type.
bool ReadText(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

DockerService::DockerService(net::Client client, std::string host, std::string server_os, std::string server_arch,
                             HealthWait health, DockerLimits limits)
    : client_(std::move(client)),
      host_(std::move(host)),
      server_os_(std::move(server_os)),
      server_arch_(std::move(server_arch)),
      health_(health),
      limits_(limits) {}

core::Result<DockerService> MakeDockerService(const core::Context& ctx, const DockerOptions& options,
                                              std::string_view search_path) {
  const std::string docker_host =
      options.docker_host && !options.docker_host->empty() ? *options.docker_host : std::string(kDefaultDockerHost);
  auto endpoint = ParseDockerHost(docker_host, fmt::format("/v{}", kDockerApiVersion));
  if (!endpoint.ok()) return core::Failure{kErrCreateClient, {kHintInstalled}};
  // Requests without a limit of their own get the ordinary one.
  auto client = net::Client::Make(
      {.base_url = endpoint->base_url, .unix_socket = endpoint->unix_socket, .timeout = options.limits.request});
  if (!client.ok()) return core::Failure{kErrCreateClient, {kHintInstalled}};

  const core::Failure connect_failure{kErrConnect, {kHintDaemonRunning, kHintPermission}};
  auto reply = client->Do(ctx, {.method = net::Method::kGet, .path = "/version", .timeout = options.limits.version});
  if (!reply.ok() || !reply->ok()) return connect_failure;
  auto version_reply = net::ParseJson(reply->body);
  if (!version_reply.ok() || !version_reply->is_object()) return connect_failure;
  std::string api_version, server_os, server_arch;
  if (!ReadText(*version_reply, "ApiVersion", api_version) || !ReadText(*version_reply, "Os", server_os) ||
      !ReadText(*version_reply, "Arch", server_arch)) {
    return connect_failure;
  }

  const auto client_version = DottedVersion::Parse(kDockerApiVersion);
  const auto server_version = DottedVersion::Parse(api_version);
  if (!server_version) return core::Failure{kErrParseVersion, {kHintInstalled}};
  if (*server_version < *client_version) {
    return core::Failure{fmt::format(kErrVersionTooOld, client_version->Format(3)), {kHintInstalled}};
  }

  if (!HasDockerCompose(search_path)) return core::Failure{kErrNoCompose, {kHintComposeInstalled}};

  std::string host = server_os == kWindows ? kWindowsDockerSocket : kUnixDockerSocket;
  return DockerService(std::move(client).value(), std::move(host), std::move(server_os), std::move(server_arch),
                       options.health, options.limits);
}

core::Result<net::Response> DockerService::Call(const core::Context& ctx, const net::Request& request,
                                                std::string_view no_body_reason) const {
  auto response = client_.Do(ctx, request);
  if (!response.ok()) return response;
  if (!response->ok()) return core::Failure{DaemonError(*response, no_body_reason), {}};
  return response;
}

core::Status DockerService::PullImage(const core::Context& ctx, const std::string& image,
                                      const core::MessageSink& on_message) const {
  auto reference = SplitImageReference(image);
  if (!reference.ok()) return core::Fail(reference.error(), {net::kConnectionHint});
  const net::Request request{
      .method = net::Method::kPost,
      .path = "/images/create",
      .query = {{"fromImage", reference->name}, {"tag", reference->tag}},
      .headers = {{"X-Registry-Auth", ""}},
      .timeout = std::chrono::milliseconds(0),
      .idle_timeout = limits_.stream_idle,
  };

  PullTracker tracker;
  net::JsonObjectSplitter splitter;
  bool recorded = false;  // a message since the last update offered a line
  std::string shown;      // the line last handed to the progress
  std::string reported;   // a failure the daemon reported inside the stream
  PullMessage message;    // reused: the daemon may send millions
  const net::ObjectSink on_object = [&](std::string_view object) -> core::Status {
    if (core::Status status = DecodePullMessageInto(object, message); !status.ok()) return status;
    if (!message.Error.empty() && reported.empty()) reported = message.Error;
    recorded = tracker.Record(message) || recorded;
    return {};
  };
  // The daemon writes one message per line: a line that decodes is taken
  // at once, and anything else is split byte by byte.
  // The line is reported once per piece received, with the line of the last
  // message in it that offered one, rather than once per message: the daemon
  // may send tens of thousands.
  net::StreamResult result = client_.Stream(ctx, request, [&](std::string_view piece) {
    core::Status status = splitter.FeedLines(piece, on_object, on_object);
    if (recorded) {
      recorded = false;
      if (std::string line = tracker.Line(); !line.empty() && line != shown) {
        on_message(line);
        shown = std::move(line);
      }
    }
    return status;
  });

  if (!result.answered()) return core::Fail(result.status.error(), {net::kConnectionHint});
  if (!result.response.ok()) return core::Fail(DaemonError(result.response, {}), {net::kConnectionHint});
  if (!result.status.ok()) return core::Fail(result.status.error(), {kHintTryAgain});
  if (splitter.InObject()) return core::Fail(kErrPullCut, {kHintTryAgain});
  if (!reported.empty()) return core::Fail(reported, {net::kConnectionHint});
  return {};
}

core::Status DockerService::CreateNetwork(const core::Context& ctx) const {
  net::Request request{.method = net::Method::kPost, .path = "/networks/create"};
  request.SetJson({{"Name", kNetworkName}, {"Driver", kNetworkDriver}});
  auto response = Call(ctx, request);
  if (response.ok() || response.error().find(kAlreadyExists) != std::string::npos) return {};
  return core::Fail(response.error(), {kHintTryAgain});
}

core::Status DockerService::StartContainer(const core::Context& ctx, const std::string& name,
                                           const core::MessageSink& on_message) const {
  auto started = Call(ctx, {.method = net::Method::kPost, .path = ContainerPath(name, "/start")}, kAlreadyStarted);
  if (!started.ok()) return core::Fail(started.error(), {kHintTryAgain});

  on_message(kStarting);
  std::this_thread::sleep_for(health_.first_wait);

  const net::Request logs_request{
      .method = net::Method::kGet,
      .path = ContainerPath(name, "/logs"),
      .query = {{"stdout", "1"}, {"stderr", "1"}, {"tail", "1"}},
      .timeout = std::chrono::milliseconds(0),
      .idle_timeout = limits_.stream_idle,
  };
  const net::Request inspect_request{.method = net::Method::kGet, .path = ContainerPath(name, "/json")};
  for (int poll = 0; poll < health_.polls; ++poll) {
    // The containers run with a terminal, so the log is plain text; a failed
    // request or a broken stream only ends this look at it.
    (void)client_.Stream(ctx, logs_request, [&on_message](std::string_view piece) {
      while (!piece.empty()) {
        const std::string_view part = piece.substr(0, kLogPieceBytes);
        on_message(part);
        piece.remove_prefix(part.size());
      }
      return core::Status();
    });

    if (auto inspected = Call(ctx, inspect_request); inspected.ok()) {
      if (auto container = net::ParseJson(inspected->body); container.ok()) {
        const nlohmann::json* health = net::Member(net::GetObject(*container, "State"), "Health");
        if (health == nullptr || !health->is_object()) return core::Fail(kErrNoHealthCheck, {kHintTryAgain});
        const std::string status = net::GetString(*health, "Status");
        if (status == kHealthy) return {};
        if (status == kUnhealthy) {
          const nlohmann::json& log = net::GetArray(*health, "Log");
          const std::string output = log.empty() ? kNoHealthOutput : net::GetString(log.back(), "Output");
          return core::Fail(fmt::format(kErrUnhealthyWith, output), {kHintTryAgain});
        }
      }
    }
    std::this_thread::sleep_for(health_.poll_interval);
  }
  return core::Fail(kErrUnhealthy, {kHintTryAgain});
}

core::Status DockerService::StopContainer(const core::Context& ctx, const std::string& name) const {
  auto response = Call(ctx,
                       {.method = net::Method::kPost,
                        .path = ContainerPath(name, "/stop"),
                        .query = {{"signal", "SIGTERM"}},
                        .timeout = limits_.stop},
                       kAlreadyStopped);
  if (!response.ok()) return core::Fail(response.error(), {kHintNoStrict});
  return {};
}

core::Status DockerService::RemoveContainer(const core::Context& ctx, const std::string& name) const {
  auto response = Call(ctx, {.method = net::Method::kDelete, .path = ContainerPath(name), .query = {{"force", "1"}}});
  if (!response.ok()) return core::Fail(response.error(), {kHintNoStrict});
  return {};
}

core::Status DockerService::CreateContainer(const core::Context& ctx, const ContainerDefinition& definition) const {
  net::Request request{
      .method = net::Method::kPost, .path = "/containers/create", .query = {{"name", std::string(definition.name)}}};
  request.SetJson(ContainerCreateBody(definition));
  auto response = Call(ctx, request);
  if (!response.ok()) return core::Fail(response.error(), {kHintDownUp});
  return {};
}

}  // namespace service
