/*
 * Implements the engine HTTP client by building a net::Request for each operation and handing it
 * to the single net::Peer. The Peer sends the request, judges the status and decodes the body with
 * the decode function it is given. Operations on one project or container build their path through
 * ItemPath, so an empty name fails locally before any I/O. The Peer is built once from
 * MakeEngineClient, which adds the secret header and the time limit, and from the hint for
 * unanswered requests; each call passes its own hint for refusals.
 */
#include "engine/api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/messages.h"
#include "net/header_text.h"
#include "net/mime_sniff.h"
#include "net/reply.h"

namespace service {

namespace {

// The path of one project or container. An empty name would make an empty
// segment ("/projects//"), which servers may merge into the collection's
// path, so it is refused before anything is sent.
core::Result<std::string> ItemPath(std::string_view collection, const std::string& name, std::string_view what,
                                   std::string_view action = "") {
  // The failure carries the refusal hint, not the api-running one, because nothing was sent;
  // GetContainer with "" fails with "empty container identifier".
  if (name.empty()) return core::Failure{fmt::format("empty {}", what), {kCheckErrorHint}};
  // An empty action still leaves a trailing slash: ("projects", "demo", "") gives
  // "/projects/demo/", and "start/" gives "/projects/demo/start/". Escaping keeps names such as
  // "a/b" or ".." inside one segment.
  return fmt::format("/{}/{}/{}", collection, net::EscapePathSegment(name), action);
}

}  // namespace

// Returns a Result instead of failing the caller's construction; the Peer takes it as it is, and
// the tests show that an unusable base URL such as "localhost:9103" is reported by each request.
core::Result<net::Client> MakeEngineClient(const std::string& url, const std::string& secret,
                                           std::chrono::milliseconds limit) {
  return net::Client::Make({.base_url = url, .headers = {{net::kSecretKeyHeader, secret}}, .timeout = limit});
}

// kApiRunningHint is the Peer's hint for requests that got no usable answer; the hint for refusals
// is passed with each call.
ApiHttpService::ApiHttpService(const std::string& secret, const ApiServiceOptions& options)
    : peer_(MakeEngineClient(options.api_url, secret, options.request_limit), kApiRunningHint) {}

core::Result<std::vector<Project>> ApiHttpService::ListOfProject(const core::Context& ctx) const {
  // Per the tests, a body of null decodes to an empty list.
  return peer_.Value<std::vector<Project>>(ctx, {.method = net::Method::kGet, .path = "/projects/"}, {kCheckErrorHint},
                                           DecodeProjects);
}

core::Result<Project> ApiHttpService::CreateProject(const core::Context& ctx, const std::string& profile,
                                                    const std::string& flow) const {
  // The query always holds profile, so an empty one gives "/projects/?profile=". Because the type
  // is sniffed, a flow containing a NUL is sent as application/octet-stream.
  const net::Request request{.method = net::Method::kPost,
                             .path = "/projects/",
                             .query = {{"profile", profile}},
                             .body = flow,
                             .content_type = net::SniffContentType(flow)};
  // Only here does kFlowCorrectHint replace the check-error hint for refusals.
  return peer_.Value<Project>(ctx, request, {kFlowCorrectHint}, DecodeProject);
}

core::Status ApiHttpService::ProjectAction(const core::Context& ctx, net::Method method, const std::string& name,
                                           std::string_view action) const {
  auto path = ItemPath("projects", name, "project name", action);
  // Returning before peer_ is used means an empty name sends nothing.
  if (!path.ok()) return path.status();
  // Only the status decides the outcome; per the tests any 2xx succeeds whatever its body.
  return peer_.Call(ctx, {.method = method, .path = std::move(path).value()}, {kCheckErrorHint});
}

core::Status ApiHttpService::StartProject(const core::Context& ctx, const std::string& name) const {
  return ProjectAction(ctx, net::Method::kPut, name, "start/");
}

core::Status ApiHttpService::StopProject(const core::Context& ctx, const std::string& name) const {
  return ProjectAction(ctx, net::Method::kPut, name, "stop/");
}

core::Status ApiHttpService::TerminateProject(const core::Context& ctx, const std::string& name) const {
  return ProjectAction(ctx, net::Method::kDelete, name, "");
}

core::Result<Container> ApiHttpService::GetContainer(const core::Context& ctx, const std::string& id) const {
  auto path = ItemPath("containers", id, "container identifier");
  // Copies the path failure's error and hints into the failure of the Container result.
  if (!path.ok()) return core::Failure{path.error(), path.hints()};
  // Per the tests, a 204 reply yields a default Container with an empty ID.
  return peer_.Value<Container>(ctx, {.method = net::Method::kGet, .path = std::move(path).value()}, {kCheckErrorHint},
                                DecodeContainer);
}

ApiService MakeApiService(const std::string& secret, const ApiServiceOptions& options) {
  // Neither constructor does I/O, so the socket starts unconnected.
  return ApiService{ApiHttpService(secret, options), ApiSocketService(secret, options.socket)};
}

}  // namespace service
