#pragma once
// The client of the engine's proxy, which opens interactive browser sessions
// into containers.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/status.h"
#include "net/http_client.h"
#include "net/reply.h"

namespace service {

/// The proxy the product talks to (port 80).
inline constexpr char kProxyUrl[] = "http://localhost";

/// The request body of AddSession; both maps are always sent, an empty one
/// as {}.
struct AddSessionInput {
  /// "environments": settings for the session, as environment variables.
  std::map<std::string, std::string> Environments;
  /// "secrets": credentials handed to the session.
  std::map<std::string, std::string> Secrets;
};

/// The answer of AddSession. Unknown members are ignored, a missing or null
/// one leaves its field empty, one of the wrong type fails decoding.
struct AddSessionOutput {
  /// "target": the session's identifier in the proxy's URL space.
  std::string Target;
  /// "secret": the key that opens the session.
  std::string Secret;
  /// "payload": facts about the session ("project-name", "container-name").
  std::map<std::string, std::string> Payload;
};

struct ProxyServiceOptions {
  std::string url = kProxyUrl;
  std::chrono::milliseconds request_limit{std::chrono::seconds(120)};
};

/// Every request carries the engine secret in the X-SECRET-KEY header, runs
/// under the context it is given and the request limit (120 seconds in all),
/// and is never retried. Holds no mutable state: any thread may call it.
class ProxyService {
 public:
  ProxyService(const std::string& secret, const ProxyServiceOptions& options);

  /// POST /poroxies/<target>/ (the proxy's own spelling) with `input` as
  /// JSON; `target`, a container identifier, is escaped as one path segment
  /// and must not be empty. Fails with exactly one hint: "Please ensure that
  /// the tembra proxy is running" when no usable answer arrived (nothing
  /// listening, the time limit, a cancelled context, a body that does not
  /// decode), otherwise the error made from the proxy's ApiError with
  /// "Please check the error message and try again". A 204 answer gives an
  /// empty output.
  [[nodiscard]] core::Result<AddSessionOutput> AddSession(const core::Context& ctx, const std::string& target,
                                                          const AddSessionInput& input) const;

 private:
  net::Peer peer_;
};

/// The client of the proxy `options` name, with the engine secret in clear.
/// Performs no I/O and cannot fail.
[[nodiscard]] ProxyService MakeProxyService(const std::string& secret, const ProxyServiceOptions& options);

}  // namespace service
