#pragma once
// What the two platform clients share: the HTTP client every platform
// request goes through, and the hints its answers are judged with.

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/status.h"
#include "net/http_client.h"
#include "net/reply.h"

namespace platform {

/// The hint of every exchange with a platform that failed before a usable
/// reply arrived.
inline constexpr char kConnectionHint[] = "Please check the internet connection";
/// The limit of one whole exchange with a platform.
inline constexpr auto kExchangeLimit = std::chrono::seconds(8);
/// Content-Type of the JSON bodies sent to a platform.
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

/// A client for a platform at `base_url` (any http or https URL; trailing
/// "/" removed) that sends the tool's User-Agent with every request and
/// limits each exchange to `limit` (the product's 8 seconds unless a test
/// asks for less). Made once per platform client.
class PlatformClient {
 public:
  explicit PlatformClient(std::string_view base_url, std::chrono::milliseconds limit = kExchangeLimit);

  /// Sends `request` under `ctx`; fails only when no answer arrived (no
  /// connection, the limit, the context ended, a base URL that is not
  /// usable). Any thread; each call uses its own connection.
  [[nodiscard]] core::Result<net::Response> Send(const core::Context& ctx, const net::Request& request) const;

 private:
  core::Result<net::Client> client_;
};

/// How a platform answer is judged: net::JudgeReply's rules with the
/// connection hint and the operation's refusal hints.
[[nodiscard]] inline net::ReplyHints Hints(core::Hints refusal_hints) {
  return {kConnectionHint, std::move(refusal_hints)};
}

/// A platform answer whose 2xx body is a record T (see net::JudgeRecord).
template <typename T, typename F>
[[nodiscard]] core::Result<T> Classify(const core::Result<net::Response>& reply, const char* record, F&& decode,
                                       core::Hints refusal_hints) {
  return net::JudgeRecord<T>(reply, Hints(std::move(refusal_hints)), record, std::forward<F>(decode));
}

}  // namespace platform
