#include "platform/tembra.h"

#include <fmt/format.h>

#include "core/build_config.h"
#include "net/decode.h"
#include "net/json.h"

namespace tembra {

namespace {

constexpr char kTokenHeader[] = "TOKEN";
constexpr char kCredentialsHint[] = "Please check the namespace, email, and password";
constexpr char kErrorMessageHint[] = "Please check the error message and try again";
constexpr char kFlowIdHint[] = "Please check the flow id and try again";
constexpr char kVariablesHint[] = "Please check the variables and try again";

using net::Decoder;
using platform::Classify;

std::string FlowPath(std::string_view prefix, std::string_view id) {
  return fmt::format("{}{}/", prefix, net::EscapePathSegment(id));
}

}  // namespace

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
  d.Object("user", [&](Decoder& user) { DecodeUser(user, out.User); });
}

ApiService::ApiService(std::string_view base_url, std::chrono::milliseconds limit) : client_(base_url, limit) {}

ApiService MakeApiService() { return ApiService(build::kFlowApiUrl); }

core::Result<net::Response> ApiService::Send(const core::Context& ctx, net::Method method, std::string path,
                                             std::optional<std::string_view> token, net::Fields query,
                                             const nlohmann::json* body) const {
  net::Request request{.method = method, .path = std::move(path), .query = std::move(query)};
  if (token) request.headers = {{kTokenHeader, std::string(*token)}};
  if (body != nullptr) {
    request.body = net::DumpJson(*body);
    request.content_type = platform::kJsonContentType;
  }
  return client_.Send(ctx, request);
}

core::Result<LoginOutput> ApiService::Login(const core::Context& ctx, const LoginInput& input) const {
  const nlohmann::json body = {{"namespace", input.Namespace}, {"email", input.Email}, {"password", input.Password}};
  auto reply = Send(ctx, net::Method::kPost, "/auth/login/", std::nullopt, {}, &body);
  return Classify<LoginOutput>(reply, "LoginOutput", DecodeLogin, {kCredentialsHint});
}

core::Result<GetPublicFlowsOutput> ApiService::GetPublicFlows(const core::Context& ctx,
                                                              const GetPublicFlowsInput& filter) const {
  auto reply = Send(ctx, net::Method::kGet, "/flows/", std::nullopt,
                    {{"keyword", filter.Keyword},
                     {"name", filter.Name},
                     {"tag", filter.Tag},
                     {"limit", fmt::format("{}", filter.Limit)},
                     {"offset", fmt::format("{}", filter.Offset)}});
  return Classify<GetPublicFlowsOutput>(reply, "GetPublicFlowsOutput", DecodePage<GetPublicFlowsOutput>,
                                        {kErrorMessageHint});
}

core::Result<Flow> ApiService::GetPublicFlow(const core::Context& ctx, std::string_view id) const {
  auto reply = Send(ctx, net::Method::kGet, FlowPath("/flows/", id), std::nullopt);
  return Classify<Flow>(reply, "Flow", DecodeFlow, {kFlowIdHint});
}

core::Result<GetPrivateFlowsOutput> ApiService::GetPrivateFlows(const core::Context& ctx, std::string_view token,
                                                                const GetPrivateFlowsInput& filter) const {
  auto reply = Send(ctx, net::Method::kGet, "/_/flows/", token,
                    {{"name", filter.Name},
                     {"tag", filter.Tag},
                     {"visibility", filter.Visibility},
                     {"state", filter.State},
                     {"limit", fmt::format("{}", filter.Limit)},
                     {"offset", fmt::format("{}", filter.Offset)}});
  return Classify<GetPrivateFlowsOutput>(reply, "GetPrivateFlowsOutput", DecodePage<GetPrivateFlowsOutput>,
                                         {kErrorMessageHint});
}

core::Result<Flow> ApiService::GetPrivateFlow(const core::Context& ctx, std::string_view token,
                                              std::string_view id) const {
  auto reply = Send(ctx, net::Method::kGet, FlowPath("/_/flows/", id), token);
  return Classify<Flow>(reply, "Flow", DecodeFlow, {kFlowIdHint});
}

core::Result<std::string> ApiService::ComposeFlow(const core::Context& ctx, const ComposeFlowInput& input) const {
  const nlohmann::json body = {{"template", input.Teamplate}, {"variables", input.Variables}};
  return net::JudgeText(Send(ctx, net::Method::kPost, "/compose/", std::nullopt, {}, &body),
                        platform::Hints({kVariablesHint}));
}

}  // namespace tembra
