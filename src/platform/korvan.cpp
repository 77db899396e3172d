#include "platform/korvan.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/build_config.h"
#include "net/api_error.h"
#include "net/decode.h"
#include "net/http_client.h"
#include "net/json.h"

namespace korvan {

namespace {

constexpr char kLoginAgainHint[] = "Please try to login again";
constexpr char kNamespaceHint[] = "Please check the namespace pointer and secret";
constexpr char kCreateHint[] = "Please check the compute unit name, type, disk, protocol, and IP";
constexpr char kUnitPointerHint[] = "Please check the compute unit pointer";
constexpr char kSecretHeader[] = "X-SECRET-KEY";

using net::Decoder;
using platform::Classify;

std::string Segment(const std::string& pointer) { return net::EscapePathSegment(pointer); }

}  // namespace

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

ApiService::ApiService(std::string_view base_url, std::chrono::milliseconds limit) : client_(base_url, limit) {}

ApiService MakeApiService() { return ApiService(build::kComputeApiUrl); }

core::Result<net::Response> ApiService::Send(const core::Context& ctx, net::Method method, std::string path,
                                             const std::string& secret, net::Fields query,
                                             const nlohmann::json* body) const {
  net::Request request{.method = method, .path = std::move(path), .query = std::move(query)};
  request.headers = {{kSecretHeader, secret}};
  if (body != nullptr) {
    request.body = net::DumpJson(*body);
    request.content_type = platform::kJsonContentType;
  }
  return client_.Send(ctx, request);
}

core::Result<GetComputeTypesOutput> ApiService::GetComputeTypes(const core::Context& ctx, const Scope& ns,
                                                                const GetComputeTypesInput& filter) const {
  auto reply =
      Send(ctx, net::Method::kGet, fmt::format("/namespaces/{}/compute/types/", Segment(ns.Pointer)), ns.Secret,
           {{"state", filter.State},
            {"provider", filter.Provider},
            {"arch", filter.Arch},
            {"limit", fmt::format("{}", filter.Limit)},
            {"offset", fmt::format("{}", filter.Offset)}});
  return Classify<GetComputeTypesOutput>(reply, "GetComputeTypesOutput", DecodeTypes,
                                         {kLoginAgainHint, kNamespaceHint});
}

core::Result<ComputeUnit> ApiService::CreateComputeUnit(const core::Context& ctx, const Scope& user,
                                                        const CreateComputeUnitInput& input) const {
  const nlohmann::json body = {
      {"name", input.Name},         {"type", input.Type}, {"disk", input.Disk},
      {"protocol", input.Protocol}, {"ip", input.IP},     {"extensions", input.Extensions},
      {"secret", input.Secret},
  };
  auto reply = Send(ctx, net::Method::kPost, fmt::format("/users/{}/compute/units/", Segment(user.Pointer)),
                    user.Secret, {}, &body);
  return Classify<ComputeUnit>(reply, "ComputeUnit", DecodeUnit, {kLoginAgainHint, kCreateHint});
}

core::Status ApiService::GetComputeUnitSecret(const core::Context& ctx, const Scope& user, Scope& unit) const {
  auto reply = Send(ctx, net::Method::kGet,
                    fmt::format("/users/{}/compute/units/{}/secret/", Segment(user.Pointer), Segment(unit.Pointer)),
                    user.Secret);
  // The reply fills the unit scope in place: members it lacks stay as they were.
  Scope filled = unit;
  auto result = Classify<Scope>(reply, "Scope", [&](Decoder& d, Scope&) { DecodeScope(d, filled); }, {kLoginAgainHint});
  if (!result.ok()) return result.failure();
  if (reply->status != 204) unit = filled;
  return {};
}

core::Result<ComputeUnit> ApiService::GetComputeUnit(const core::Context& ctx, const Scope& user, Scope& unit) const {
  if (unit.Secret.empty()) {
    if (auto status = GetComputeUnitSecret(ctx, user, unit); !status.ok()) return status.failure();
  }
  auto reply = Send(ctx, net::Method::kGet, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret);
  return Classify<ComputeUnit>(reply, "ComputeUnit", DecodeUnit, {kLoginAgainHint, kUnitPointerHint});
}

core::Result<Output> ApiService::ReadyComputeUnit(const core::Context& ctx, const Scope& unit) const {
  auto reply =
      Send(ctx, net::Method::kPut, fmt::format("/compute/units/{}/ready/", Segment(unit.Pointer)), unit.Secret);
  return Classify<Output>(reply, "Output", DecodeOutput, {});
}

core::Result<Output> ApiService::TerminateComputeUnit(const core::Context& ctx, const Scope& unit) const {
  auto reply = Send(ctx, net::Method::kDelete, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret);
  return Classify<Output>(reply, "Output", DecodeOutput, {});
}

}  // namespace korvan
