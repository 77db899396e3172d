#include "docker/docker.h"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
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

// How the daemon words a refusal: "Error response from daemon: " and the
// "message" of its JSON error body, else the body's text, else
// `no_body_reason` or the status.
net::RefusalReader DaemonRefusal(std::string_view no_body_reason) {
  return [no_body_reason](const net::Response& answer) -> core::Result<std::string> {
    std::string message;
    if (auto parsed = net::ParseJson(answer.body); parsed.ok()) {
      message = net::GetString(*parsed, "message");
    } else {
      message = std::string(core::TrimSpace(answer.body));
    }
    if (message.empty()) {
      message = !no_body_reason.empty() ? std::string(no_body_reason) : fmt::format("status {}", answer.status);
    }
    return kDaemonErrorPrefix + message;
  };
}

// The rules of a request to the daemon whose every failure carries `hints`.
net::ReplyRules DaemonRules(core::Hints hints, std::string_view no_body_reason = {}) {
  return {.unanswered = hints, .refused = std::move(hints), .refusal = DaemonRefusal(no_body_reason)};
}

// A text member that may be missing or null but must not be of another type.
bool ReadText(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The verdict of a container's health record: success when healthy, its
// failure when unhealthy or missing, none while it is still undecided.
std::optional<core::Status> HealthVerdict(const nlohmann::json& container) {
  const nlohmann::json* health = net::Member(net::GetObject(container, "State"), "Health");
  if (health == nullptr || !health->is_object()) return core::Fail(kErrNoHealthCheck, {kHintTryAgain});
  const std::string status = net::GetString(*health, "Status");
  if (status == kHealthy) return core::Status();
  if (status == kUnhealthy) {
    const nlohmann::json& log = net::GetArray(*health, "Log");
    const std::string output = log.empty() ? kNoHealthOutput : net::GetString(log.back(), "Output");
    return core::Fail(fmt::format(kErrUnhealthyWith, output), {kHintTryAgain});
  }
  return std::nullopt;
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
      options.docker_host && !options.docker_host->empty() ? *options.docker_host : std::string(DefaultDockerHost());
  auto endpoint = ParseDockerHost(docker_host, fmt::format("/v{}", kDockerApiVersion));
  if (!endpoint.ok()) return core::Failure{kErrCreateClient, {kHintInstalled}};
  // Requests without a limit of their own get the ordinary one.
  auto client = net::Client::Make({.base_url = endpoint->base_url,
                                   .unix_socket = endpoint->unix_socket,
                                   .named_pipe = endpoint->named_pipe,
                                   .timeout = options.limits.request});
  if (!client.ok()) return core::Failure{kErrCreateClient, {kHintInstalled}};

  const core::Failure connect_failure{kErrConnect, {kHintDaemonRunning, kHintPermission}};
  std::string api_version, server_os, server_arch;
  const core::Status version = net::JudgeReply(
      client->Do(ctx, {.method = net::Method::kGet, .path = "/version", .timeout = options.limits.version}),
      DaemonRules({}), [&](const nlohmann::json& reply) -> core::Status {
        if (!reply.is_object() || !ReadText(reply, "ApiVersion", api_version) || !ReadText(reply, "Os", server_os) ||
            !ReadText(reply, "Arch", server_arch)) {
          return core::Fail(kErrConnect);
        }
        return {};
      });
  // The cause is not shown: whatever failed, the daemon could not be used.
  if (!version.ok()) return connect_failure;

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

core::Status DockerService::Call(const core::Context& ctx, const net::Request& request, core::Hints hints,
                                 std::string_view no_body_reason, const net::ReplyDecoder& decode) const {
  return net::JudgeReply(client_.Do(ctx, request), DaemonRules(std::move(hints), no_body_reason), decode);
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

  if (core::Status head = net::JudgeStreamHead(result, DaemonRules({net::kConnectionHint})); !head.ok()) return head;
  if (!result.status.ok()) return core::Fail(result.status.error(), {kHintTryAgain});
  if (splitter.InObject()) return core::Fail(kErrPullCut, {kHintTryAgain});
  if (!reported.empty()) return core::Fail(reported, {net::kConnectionHint});
  return {};
}

core::Status DockerService::CreateNetwork(const core::Context& ctx) const {
  net::Request request{.method = net::Method::kPost, .path = "/networks/create"};
  request.SetJson({{"Name", kNetworkName}, {"Driver", kNetworkDriver}});
  // The daemon tells an existing network only in its text.
  core::Status created = Call(ctx, request, {kHintTryAgain});
  if (!created.ok() && created.error().find(kAlreadyExists) != std::string::npos) return {};
  return created;
}

core::Status DockerService::StartContainer(const core::Context& ctx, const std::string& name,
                                           const core::MessageSink& on_message) const {
  if (core::Status started = Call(ctx, {.method = net::Method::kPost, .path = ContainerPath(name, "/start")},
                                  {kHintTryAgain}, kAlreadyStarted);
      !started.ok()) {
    return started;
  }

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

    // A failed inspection only uses up the poll.
    std::optional<core::Status> verdict;
    (void)Call(ctx, inspect_request, {}, {}, [&verdict](const nlohmann::json& container) {
      verdict = HealthVerdict(container);
      return core::Status();
    });
    if (verdict) return *verdict;
    std::this_thread::sleep_for(health_.poll_interval);
  }
  return core::Fail(kErrUnhealthy, {kHintTryAgain});
}

core::Status DockerService::StopContainer(const core::Context& ctx, const std::string& name) const {
  return Call(ctx,
              {.method = net::Method::kPost,
               .path = ContainerPath(name, "/stop"),
               .query = {{"signal", "SIGTERM"}},
               .timeout = limits_.stop},
              {kHintNoStrict}, kAlreadyStopped);
}

core::Status DockerService::RemoveContainer(const core::Context& ctx, const std::string& name) const {
  return Call(ctx, {.method = net::Method::kDelete, .path = ContainerPath(name), .query = {{"force", "1"}}},
              {kHintNoStrict});
}

core::Status DockerService::CreateContainer(const core::Context& ctx, const ContainerDefinition& definition) const {
  net::Request request{
      .method = net::Method::kPost, .path = "/containers/create", .query = {{"name", std::string(definition.name)}}};
  request.SetJson(ContainerCreateBody(definition));
  return Call(ctx, request, {kHintDownUp});
}

}  // namespace service
