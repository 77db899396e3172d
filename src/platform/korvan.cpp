#include "platform/korvan.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/build_config.h"
#include "net/api_error.h"
#include "net/http_client.h"
#include "net/json.h"
#include "platform/decode.h"

namespace korvan {

namespace {

constexpr char kConnectionHint[] = "Please check the internet connection";
constexpr char kLoginAgainHint[] = "Please try to login again";
constexpr char kNamespaceHint[] = "Please check the namespace pointer and secret";
constexpr char kCreateHint[] = "Please check the compute unit name, type, disk, protocol, and IP";
constexpr char kUnitPointerHint[] = "Please check the compute unit pointer";
constexpr char kSecretHeader[] = "X-SECRET-KEY";

using platform::Decoder;

void DecodeType(Decoder& d, ComputeType& t) {
  d.Text("pointer", t.Pointer);
  d.Text("provider", t.Provider);
  d.Text("name", t.Name);
  d.Text("os", t.Os);
  d.Text("arch", t.Arch);
  d.Int64("cpu", t.CPU);
  d.Int64("memory", t.Memory);
  d.Int64("disk", t.Disk);
}

void DecodeUnit(Decoder& d, ComputeUnit& u) {
  d.Text("pointer", u.Pointer);
  d.Text("name", u.Name);
  d.Object("disk", [&](Decoder& disk) {
    disk.Int32("size", u.Disk.Size);
    disk.Bool("expanding", u.Disk.Expanding);
  });
  d.Object("type", [&](Decoder& type) { DecodeType(type, u.Type); });
  d.Text("protocol", u.Protocol);
  d.Text("ip", u.IP);
  d.Text("status", u.Status);
  d.Time("created_at", u.CreatedAt);
  d.Float("usage", u.Usage);
  d.Text("state", u.State);
  d.TextMap("secrets", u.Secrets);
}

void DecodeTypes(Decoder& d, GetComputeTypesOutput& out) {
  d.Int64("total", out.Total);
  d.List("list", out.List, DecodeType);
}

void DecodeOutput(Decoder& d, Output& out) { d.Text("message", out.Message); }

void DecodeScope(Decoder& d, Scope& scope) {
  d.Text("pointer", scope.Pointer);
  d.Text("secret", scope.Secret);
}

std::string Segment(const std::string& pointer) { return net::EscapePathSegment(pointer); }

std::string TrimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

ApiService::ApiService(core::Context context, std::string base_url)
    : context_(std::move(context)), base_url_(TrimTrailingSlashes(std::move(base_url))) {}

ApiService MakeApiService(const core::Context& context) { return ApiService(context, build::kComputeApiUrl); }

core::Result<ApiService::Reply> ApiService::Send(const net::Method method, const std::string& path,
                                                 const std::string& secret, net::Fields query,
                                                 const std::string* json_body) const {
  net::ClientOptions options;
  options.base_url = base_url_;
  options.headers = {{"User-Agent", fmt::format("Korvan-CLI/{}", build::kVersion)}};
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeLimit);
  auto client = net::Client::Make(std::move(options));
  if (!client.ok()) return core::Failure{client.error(), {kConnectionHint}};
  net::Request request;
  request.method = method;
  request.path = path;
  request.query = std::move(query);
  request.headers = {{kSecretHeader, secret}};
  if (json_body != nullptr) {
    request.body = *json_body;
    request.content_type = "application/json; charset=utf-8";
  }
  auto response = client->Do(context_, request);
  if (!response.ok()) return core::Failure{response.error(), {kConnectionHint}};
  return Reply{response->status, std::move(response->body)};
}

namespace {

// Classifies a reply: a 2xx body decodes into the record (204 leaves it
// empty); a refusal becomes the ApiError's text with `refusal_hints`; a body
// that does not decode counts as a failed exchange.
template <typename T, typename F>
core::Result<T> Classify(const core::Result<ApiService::Reply>& reply, const char* record, F&& decode,
                         core::Hints refusal_hints) {
  if (!reply.ok()) return reply.status();
  T value{};
  const long status = reply->status;
  if (status >= 200 && status <= 299) {
    if (status == 204) return value;
    auto body = net::ParseJson(reply->body);
    if (!body.ok()) return core::Failure{body.error(), {kConnectionHint}};
    Decoder decoder(*body, record);
    decode(decoder, value);
    if (!decoder.ok()) return core::Failure{decoder.error(), {kConnectionHint}};
    return value;
  }
  net::ApiError api_error;
  if (status >= 400) {
    auto parsed = net::ApiError::Parse(reply->body);
    if (!parsed) {
      auto body = net::ParseJson(reply->body);
      return core::Failure{body.ok() ? "json: cannot unmarshal reply into ApiError" : body.error(), {kConnectionHint}};
    }
    api_error = *parsed;
  }
  return core::Failure{api_error.Text(), std::move(refusal_hints)};
}

}  // namespace

core::Result<GetComputeTypesOutput> ApiService::GetComputeTypes(const Scope& ns,
                                                                const GetComputeTypesInput& filter) const {
  auto reply = Send(net::Method::kGet, fmt::format("/namespaces/{}/compute/types/", Segment(ns.Pointer)), ns.Secret,
                    {{"state", filter.State},
                     {"provider", filter.Provider},
                     {"arch", filter.Arch},
                     {"limit", fmt::format("{}", filter.Limit)},
                     {"offset", fmt::format("{}", filter.Offset)}},
                    nullptr);
  return Classify<GetComputeTypesOutput>(reply, "GetComputeTypesOutput", DecodeTypes,
                                         {kLoginAgainHint, kNamespaceHint});
}

core::Result<ComputeUnit> ApiService::CreateComputeUnit(const Scope& user, const CreateComputeUnitInput& input) const {
  const nlohmann::json body = {
      {"name", input.Name},         {"type", input.Type}, {"disk", input.Disk},
      {"protocol", input.Protocol}, {"ip", input.IP},     {"extensions", input.Extensions},
      {"secret", input.Secret},
  };
  const std::string text = net::DumpJson(body);
  auto reply =
      Send(net::Method::kPost, fmt::format("/users/{}/compute/units/", Segment(user.Pointer)), user.Secret, {}, &text);
  return Classify<ComputeUnit>(reply, "ComputeUnit", DecodeUnit, {kLoginAgainHint, kCreateHint});
}

core::Status ApiService::GetComputeUnitSecret(const Scope& user, Scope& unit) const {
  auto reply = Send(net::Method::kGet,
                    fmt::format("/users/{}/compute/units/{}/secret/", Segment(user.Pointer), Segment(unit.Pointer)),
                    user.Secret, {}, nullptr);
  // The reply fills the unit scope in place: members it lacks stay as they were.
  Scope filled = unit;
  auto result = Classify<Scope>(reply, "Scope", [&](Decoder& d, Scope&) { DecodeScope(d, filled); }, {kLoginAgainHint});
  if (!result.ok()) return result.status();
  if (reply->status != 204) unit = filled;
  return {};
}

core::Result<ComputeUnit> ApiService::GetComputeUnit(const Scope& user, Scope& unit) const {
  if (unit.Secret.empty()) {
    if (auto status = GetComputeUnitSecret(user, unit); !status.ok()) return status;
  }
  auto reply =
      Send(net::Method::kGet, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret, {}, nullptr);
  return Classify<ComputeUnit>(reply, "ComputeUnit", DecodeUnit, {kLoginAgainHint, kUnitPointerHint});
}

core::Result<Output> ApiService::ReadyComputeUnit(const Scope& unit) const {
  auto reply =
      Send(net::Method::kPut, fmt::format("/compute/units/{}/ready/", Segment(unit.Pointer)), unit.Secret, {}, nullptr);
  return Classify<Output>(reply, "Output", DecodeOutput, {});
}

core::Result<Output> ApiService::TerminateComputeUnit(const Scope& unit) const {
  auto reply =
      Send(net::Method::kDelete, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret, {}, nullptr);
  return Classify<Output>(reply, "Output", DecodeOutput, {});
}

}  // namespace korvan
