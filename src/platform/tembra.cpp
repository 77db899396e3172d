/*
 * Implements the flow platform client. Each operation builds one request through FlowRequest,
 * which adds the TOKEN header only when a token is passed, and hands it to the shared peer with
 * the hint shown when the platform refuses. JSON replies go through peer_.Record with a Decode
 * function that fills the record member by member. ComposeFlow instead reads the body as raw text
 * through peer_.Text.
 */
#include "platform/tembra.h"

#include <fmt/format.h>

#include <utility>

#include "net/decode.h"
#include "platform/messages.h"

namespace tembra {

namespace {

// Private operations authenticate with this header alone; no Authorization header is sent.
constexpr char kTokenHeader[] = "TOKEN";

using net::Decoder;

// The identifier is escaped as one segment, so slashes, dots or query marks cannot change the
// requested path; for example "a/b" under "/flows/" gives "/flows/a%2Fb/".
std::string FlowPath(std::string_view prefix, std::string_view id) {
  return fmt::format("{}{}/", prefix, net::EscapePathSegment(id));
}

// A request with the user's token in the TOKEN header when there is one.
net::Request FlowRequest(net::Method method, std::string path, std::optional<std::string_view> token,
                         net::Fields query = {}, const nlohmann::json* body = nullptr) {
  net::Fields headers;
  // A present but empty token still yields the header with an empty value; only nullopt leaves it
  // out.
  if (token) headers = {{kTokenHeader, std::string(*token)}};
  return platform::MakeRequest(method, std::move(path), std::move(headers), std::move(query), body);
}

}  // namespace

// Members are read by their camelCase names; variables must be a string holding JSON, and a JSON
// object in its place fails the decode.
void DecodeFlow(Decoder& d, Flow& f) {
  d.Text("id", f.Id);
  d.Text("name", f.Name);
  d.Text("description", f.Description);
  d.Text("cover", f.Cover);
  d.AnyObject("properties", f.Properties);
  d.Text("template", f.Template);
  d.Text("variables", f.Variables);
  d.TextList("tags", f.Tags);
  d.Text("state", f.State);
  d.Time("createdAt", f.CreatedAt);
  d.Time("updatedAt", f.UpdatedAt);
  d.Text("userId", f.UserId);
}

void DecodeUser(Decoder& d, User& u) {
  d.Text("id", u.Id);
  d.Text("name", u.Name);
  d.Text("email", u.Email);
  d.Text("role", u.Role);
  d.Bool("verified", u.Verified);
  d.Text("namespace", u.Namespace);
}

void DecodeLogin(Decoder& d, LoginOutput& out) {
  d.Text("token", out.Token);
  // The user member must be an object, read by DecodeUser's rules; a string there fails the whole
  // login reply.
  d.Object("user", [&](Decoder& user) { DecodeUser(user, out.User); });
}

ApiService::ApiService(std::string_view base_url, std::chrono::milliseconds limit)
    : peer_(platform::MakePeer(base_url, limit)) {}

ApiService MakeApiService(std::string_view base_url) { return ApiService(base_url); }

core::Result<LoginOutput> ApiService::Login(const core::Context& ctx, const LoginInput& input) const {
  const nlohmann::json body = {{"namespace", input.Namespace}, {"email", input.Email}, {"password", input.Password}};
  // Login sends no token; the JSON body holds only the namespace, email and password.
  return peer_.Record<LoginOutput>(ctx, FlowRequest(net::Method::kPost, "/auth/login/", std::nullopt, {}, &body),
                                   {kCredentialsHint}, "LoginOutput", DecodeLogin);
}

core::Result<GetPublicFlowsOutput> ApiService::GetPublicFlows(const core::Context& ctx,
                                                              const GetPublicFlowsInput& filter) const {
  // Every filter value goes into the query, including empty texts; numbers are formatted in
  // decimal, negatives included.
  const net::Request request = FlowRequest(net::Method::kGet, "/flows/", std::nullopt,
                                           {{"keyword", filter.Keyword},
                                            {"name", filter.Name},
                                            {"tag", filter.Tag},
                                            {"limit", fmt::format("{}", filter.Limit)},
                                            {"offset", fmt::format("{}", filter.Offset)}});
  return peer_.Record<GetPublicFlowsOutput>(ctx, request, {net::kCheckErrorHint}, "GetPublicFlowsOutput",
                                            DecodePage<GetPublicFlowsOutput>);
}

core::Result<Flow> ApiService::GetPublicFlow(const core::Context& ctx, std::string_view id) const {
  return peer_.Record<Flow>(ctx, FlowRequest(net::Method::kGet, FlowPath("/flows/", id), std::nullopt), {kFlowIdHint},
                            "Flow", DecodeFlow);
}

core::Result<GetPrivateFlowsOutput> ApiService::GetPrivateFlows(const core::Context& ctx, std::string_view token,
                                                                const GetPrivateFlowsInput& filter) const {
  const net::Request request = FlowRequest(net::Method::kGet, "/_/flows/", token,
                                           {{"name", filter.Name},
                                            {"tag", filter.Tag},
                                            {"visibility", filter.Visibility},
                                            {"state", filter.State},
                                            {"limit", fmt::format("{}", filter.Limit)},
                                            {"offset", fmt::format("{}", filter.Offset)}});
  return peer_.Record<GetPrivateFlowsOutput>(ctx, request, {net::kCheckErrorHint}, "GetPrivateFlowsOutput",
                                             DecodePage<GetPrivateFlowsOutput>);
}

core::Result<Flow> ApiService::GetPrivateFlow(const core::Context& ctx, std::string_view token,
                                              std::string_view id) const {
  return peer_.Record<Flow>(ctx, FlowRequest(net::Method::kGet, FlowPath("/_/flows/", id), token), {kFlowIdHint},
                            "Flow", DecodeFlow);
}

core::Result<std::string> ApiService::ComposeFlow(const core::Context& ctx, const ComposeFlowInput& input) const {
  // An empty Variables map is sent as an empty JSON object, not left out.
  const nlohmann::json body = {{"template", input.Teamplate}, {"variables", input.Variables}};
  // Text returns the reply body unchanged for any success status; only refusals and failed
  // exchanges give errors.
  return peer_.Text(ctx, FlowRequest(net::Method::kPost, "/compose/", std::nullopt, {}, &body), {kVariablesHint});
}

}  // namespace tembra
