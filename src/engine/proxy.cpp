/*
 * Implements AddSession, which refuses an empty target locally, builds a JSON body from the two
 * maps and sends it through a net::Peer. That Peer is built with the same MakeEngineClient as the
 * engine API but with the proxy hint for unanswered requests. The reply is decoded field by field
 * by a lambda over net::Decoder, and "AddSessionOutput" names the record in decode errors.
 */
#include "engine/proxy.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/api.h"
#include "engine/messages.h"
#include "net/decode.h"
#include "net/json.h"
#include "net/reply.h"

namespace service {

ProxyService::ProxyService(const std::string& secret, const ProxyServiceOptions& options)
    : peer_(MakeEngineClient(options.url, secret, options.request_limit), kProxyRunningHint) {}

core::Result<AddSessionOutput> ProxyService::AddSession(const core::Context& ctx, const std::string& target,
                                                        const AddSessionInput& input) const {
  // An empty target would make "/poroxies//", which servers may merge into
  // another path.
  if (target.empty()) return core::Failure{"empty session target", {kCheckErrorHint}};
  net::Request request{.method = net::Method::kPost,
                       .path = fmt::format("/poroxies/{}/", net::EscapePathSegment(target))};
  // Both keys start as empty objects, so they are always present; empty input gives
  // {"environments":{},"secrets":{}}.
  nlohmann::json body = {{"environments", nlohmann::json::object()}, {"secrets", nlohmann::json::object()}};
  for (const auto& [key, value] : input.Environments) body["environments"][key] = value;
  for (const auto& [key, value] : input.Secrets) body["secrets"][key] = value;
  // The keys of a nlohmann object come out sorted, so environments precedes secrets.
  request.body = net::DumpJson(body);
  request.content_type = "application/json; charset=utf-8";
  // Per the tests, a missing payload leaves an empty map, while one of the wrong type fails with
  // the proxy hint.
  return peer_.Record<AddSessionOutput>(ctx, request, {kCheckErrorHint}, "AddSessionOutput",
                                        [](net::Decoder& decoder, AddSessionOutput& output) {
                                          decoder.Text("target", output.Target);
                                          decoder.Text("secret", output.Secret);
                                          decoder.TextMap("payload", output.Payload);
                                        });
}

ProxyService MakeProxyService(const std::string& secret, const ProxyServiceOptions& options) {
  return ProxyService(secret, options);
}

}  // namespace service
