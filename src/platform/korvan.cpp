/*
 * Implements the compute platform client. Each operation builds one request through ScopeRequest,
 * with the acting scope's secret in a header and pointers escaped as path segments. It then hands
 * the request to the shared net::Peer along with hints and a decode function that reads the reply
 * into a record. GetComputeUnit may first call GetComputeUnitSecret to complete the unit scope,
 * which is changed only when a reply body was decoded.
 */
#include "platform/korvan.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "net/decode.h"
#include "net/header_text.h"
#include "net/http_client.h"
#include "platform/messages.h"

namespace korvan {

namespace {

using net::Decoder;

// Each pointer is escaped as a single path segment before it is placed in a URL path.
std::string Segment(const std::string& pointer) { return net::EscapePathSegment(pointer); }

// A request with the scope's secret in the X-SECRET-KEY header.
net::Request ScopeRequest(net::Method method, std::string path, const std::string& secret, net::Fields query = {},
                          const nlohmann::json* body = nullptr) {
  // The body defaults to null for the requests that send no JSON, and the query defaults to no
  // fields.
  return platform::MakeRequest(method, std::move(path), {{net::kSecretKeyHeader, secret}}, std::move(query), body);
}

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
  // The nested disk and type objects are read through child decoders straight into the unit's
  // members.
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

// The peer is built once from the base URL and limit, and every const operation shares it.
ApiService::ApiService(std::string_view base_url, std::chrono::milliseconds limit)
    : peer_(platform::MakePeer(base_url, limit)) {}

ApiService MakeApiService(std::string_view base_url) { return ApiService(base_url); }

core::Result<GetComputeTypesOutput> ApiService::GetComputeTypes(const core::Context& ctx, const Scope& ns,
                                                                const GetComputeTypesInput& filter) const {
  // The five filter values become query fields, and the integers are sent as decimal text, e.g.
  // Limit 20 as "20".
  const net::Request request =
      ScopeRequest(net::Method::kGet, fmt::format("/namespaces/{}/compute/types/", Segment(ns.Pointer)), ns.Secret,
                   {{"state", filter.State},
                    {"provider", filter.Provider},
                    {"arch", filter.Arch},
                    {"limit", fmt::format("{}", filter.Limit)},
                    {"offset", fmt::format("{}", filter.Offset)}});
  return peer_.Record<GetComputeTypesOutput>(ctx, request, {kLoginAgainHint, kNamespaceHint}, "GetComputeTypesOutput",
                                             DecodeTypes);
}

core::Result<ComputeUnit> ApiService::CreateComputeUnit(const core::Context& ctx, const Scope& user,
                                                        const CreateComputeUnitInput& input) const {
  // Every input member is sent, including empty strings, a zero Disk and an empty Extensions
  // array.
  const nlohmann::json body = {
      {"name", input.Name},         {"type", input.Type}, {"disk", input.Disk},
      {"protocol", input.Protocol}, {"ip", input.IP},     {"extensions", input.Extensions},
      {"secret", input.Secret},
  };
  const net::Request request = ScopeRequest(
      net::Method::kPost, fmt::format("/users/{}/compute/units/", Segment(user.Pointer)), user.Secret, {}, &body);
  return peer_.Record<ComputeUnit>(ctx, request, {kLoginAgainHint, kCreateHint}, "ComputeUnit", DecodeUnit);
}

core::Status ApiService::GetComputeUnitSecret(const core::Context& ctx, const Scope& user, Scope& unit) const {
  const net::Request request = ScopeRequest(
      net::Method::kGet,
      fmt::format("/users/{}/compute/units/{}/secret/", Segment(user.Pointer), Segment(unit.Pointer)), user.Secret);
  // The reply fills the unit scope in place: members it lacks stay as they
  // were, and a reply without a body (204) changes nothing.
  Scope filled = unit;
  // The Scope that Record produces is ignored. The callback decodes into the copy, and this flag
  // tells whether it ran at all.
  bool decoded = false;
  auto result = peer_.Record<Scope>(ctx, request, {kLoginAgainHint}, "Scope", [&](Decoder& d, Scope&) {
    DecodeScope(d, filled);
    decoded = true;
  });
  // On failure `unit` stays untouched, because only the copy was written.
  if (!result.ok()) return result.failure();
  if (decoded) unit = filled;
  return {};
}

core::Result<ComputeUnit> ApiService::GetComputeUnit(const core::Context& ctx, const Scope& user, Scope& unit) const {
  // An empty secret triggers the lookup with the user's secret. The unit request then uses
  // whatever secret that left in `unit`, which is still empty if the reply had no body.
  if (unit.Secret.empty()) {
    if (auto status = GetComputeUnitSecret(ctx, user, unit); !status.ok()) return status.failure();
  }
  return peer_.Record<ComputeUnit>(
      ctx, ScopeRequest(net::Method::kGet, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret),
      {kLoginAgainHint, kUnitPointerHint}, "ComputeUnit", DecodeUnit);
}

// This call acts with the unit's own secret and passes no hints.
core::Result<Output> ApiService::ReadyComputeUnit(const core::Context& ctx, const Scope& unit) const {
  return peer_.Record<Output>(
      ctx, ScopeRequest(net::Method::kPut, fmt::format("/compute/units/{}/ready/", Segment(unit.Pointer)), unit.Secret),
      {}, "Output", DecodeOutput);
}

core::Result<Output> ApiService::TerminateComputeUnit(const core::Context& ctx, const Scope& unit) const {
  return peer_.Record<Output>(
      ctx, ScopeRequest(net::Method::kDelete, fmt::format("/compute/units/{}/", Segment(unit.Pointer)), unit.Secret),
      {}, "Output", DecodeOutput);
}

}  // namespace korvan
