#pragma once
// What the two platform clients share: the HTTP client every platform
// request goes through, and the one way a reply is judged.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/status.h"
#include "net/api_error.h"
#include "net/http_client.h"
#include "net/json.h"
#include "platform/decode.h"

namespace platform {

/// The hint of every exchange with a platform that failed before a usable
/// reply arrived.
inline constexpr char kConnectionHint[] = "Please check the internet connection";
/// The limit of one whole exchange with a platform.
inline constexpr auto kExchangeLimit = std::chrono::seconds(8);
/// Content-Type of the JSON bodies sent to a platform.
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

/// A reply as received: status and body.
struct Reply {
  long status = 0;
  std::string body;
};

/// A client for a platform at `base_url` (any http or https URL; trailing
/// "/" removed) that sends the tool's User-Agent with every request and
/// limits each exchange to 8 seconds. Made once per platform client.
class PlatformClient {
 public:
  explicit PlatformClient(std::string_view base_url);

  /// Sends `request` under `ctx`. A failed exchange (no connection, the
  /// limit, the context ended, a base URL that is not usable) comes back with
  /// kConnectionHint. Any thread; each call uses its own connection.
  [[nodiscard]] core::Result<Reply> Send(const core::Context& ctx, const net::Request& request) const;

 private:
  core::Result<net::Client> client_;
};

/// The failure for a reply whose status is not 2xx: its ApiError's text with
/// `refusal_hints` for a status of 400 or more (a body that is not an
/// ApiError counts as a failed exchange, with kConnectionHint), "Unknown
/// error" with `refusal_hints` for any other status.
[[nodiscard]] core::Status RefusalOf(const Reply& reply, core::Hints refusal_hints);

/// Judges a reply: a 2xx body decodes into a T with `decode(decoder, value)`
/// (204 leaves it empty; a body that does not decode counts as a failed
/// exchange, with kConnectionHint); a status of 400 or more becomes the text
/// of its ApiError body with `refusal_hints` (a body that is not an ApiError
/// counts as a failed exchange); any other status gives "Unknown error" with
/// `refusal_hints`. `record` names T in decoding errors.
template <typename T, typename F>
[[nodiscard]] core::Result<T> Classify(const core::Result<Reply>& reply, const char* record, F&& decode,
                                       core::Hints refusal_hints) {
  if (!reply.ok()) return reply.failure();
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
  return RefusalOf(*reply, std::move(refusal_hints)).failure();
}

/// Judges a reply whose 2xx body is the result itself: the body comes back
/// byte for byte, whatever its format (an empty body, as with 204, is an
/// empty text). Other statuses fail as with Classify.
[[nodiscard]] core::Result<std::string> ClassifyText(core::Result<Reply> reply, core::Hints refusal_hints);

}  // namespace platform
