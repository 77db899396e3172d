#pragma once
// How every API client of the tool sends a request to its peer and judges
// the answer: one set of rules, with the peer's connection hint and the
// operation's own hints.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/status.h"
#include "net/decode.h"
#include "net/http_client.h"

namespace net {

/// The hint under a failure without a usable answer, and the hints under a
/// refusal.
struct ReplyHints {
  std::string unanswered;
  core::Hints refused;
};

/// Decodes the JSON of a successful answer into the caller's record.
using ReplyDecoder = std::function<core::Status(const nlohmann::json& body)>;

/// The outcome of a request:
/// - no answer (transport failure, time limit, cancelled context): its
///   error with `hints.unanswered`;
/// - a successful status (Response::ok, 200 to 299): success; unless the
///   status is 204 or `decode` is empty, the body is parsed and decoded, and
///   a body that does not parse or decode fails like an unanswered request;
/// - 400 and above: the error made from the body's ApiError (a null body
///   gives an empty one) with `hints.refused`; a body that is not a JSON
///   object fails like an unanswered request;
/// - any other status (below 200, 300 to 399): the error of an empty
///   ApiError ("Unknown error") with `hints.refused`.
[[nodiscard]] core::Status JudgeReply(const core::Result<Response>& response, const ReplyHints& hints,
                                      const ReplyDecoder& decode = nullptr);

/// JudgeReply with a 2xx body decoded into a T by `decode(json)`, which
/// gives a core::Result<T>. 204 gives an empty T.
template <typename T, typename F>
[[nodiscard]] core::Result<T> JudgeValue(const core::Result<Response>& response, const ReplyHints& hints, F&& decode) {
  T value{};
  core::Status status = JudgeReply(response, hints, [&](const nlohmann::json& body) -> core::Status {
    core::Result<T> decoded = decode(body);
    if (!decoded.ok()) return decoded.status();
    value = std::move(decoded).value();
    return {};
  });
  if (!status.ok()) return status.failure();
  return value;
}

/// JudgeReply with a 2xx body decoded into a T by `decode(decoder, value)`
/// (net::Decoder rules; `record` names T in its errors). 204 gives an empty T.
template <typename T, typename F>
[[nodiscard]] core::Result<T> JudgeRecord(const core::Result<Response>& response, const ReplyHints& hints,
                                          const char* record, F&& decode) {
  return JudgeValue<T>(response, hints, [&](const nlohmann::json& body) -> core::Result<T> {
    T value{};
    Decoder decoder(body, record);
    decode(decoder, value);
    if (!decoder.ok()) return core::Failure{decoder.error(), {}};
    return value;
  });
}

/// JudgeReply for an answer whose 2xx body is the result itself, kept byte
/// for byte whatever its format (204 or an empty body give an empty text).
[[nodiscard]] core::Result<std::string> JudgeText(const core::Result<Response>& response, const ReplyHints& hints);

/// One HTTP API the tool talks to (the engine's API, its proxy, a platform):
/// its client and the hint under every request to it that got no usable
/// answer. Each operation sends its request through one of the calls below,
/// which judge the answer by JudgeReply's rules with that hint and the
/// operation's refusal hints.
///
/// Immutable: any thread may send through one peer at once; each request
/// uses its own connection and runs under the context it is given. A client
/// that could not be made (an unusable configured URL) fails every request
/// with its error, as an unanswered one.
class Peer {
 public:
  Peer(core::Result<Client> client, std::string unanswered_hint)
      : client_(std::move(client)), unanswered_hint_(std::move(unanswered_hint)) {}

  /// Sends `request`; a 2xx body (but 204) goes to `decode`, and is not
  /// read without one.
  [[nodiscard]] core::Status Call(const core::Context& ctx, const Request& request, core::Hints refused,
                                  const ReplyDecoder& decode = nullptr) const;
  /// Sends `request`; a 2xx body becomes a T as JudgeValue decodes it.
  template <typename T, typename F>
  [[nodiscard]] core::Result<T> Value(const core::Context& ctx, const Request& request, core::Hints refused,
                                      F&& decode) const {
    return JudgeValue<T>(Send(ctx, request), Hints(std::move(refused)), std::forward<F>(decode));
  }
  /// Sends `request`; a 2xx body becomes a T as JudgeRecord decodes it.
  template <typename T, typename F>
  [[nodiscard]] core::Result<T> Record(const core::Context& ctx, const Request& request, core::Hints refused,
                                       const char* record, F&& decode) const {
    return JudgeRecord<T>(Send(ctx, request), Hints(std::move(refused)), record, std::forward<F>(decode));
  }
  /// Sends `request`; a 2xx body is the result, as JudgeText keeps it.
  [[nodiscard]] core::Result<std::string> Text(const core::Context& ctx, const Request& request,
                                               core::Hints refused) const;

 private:
  // Sends `request` and leaves the answer unjudged; fails only when none
  // arrived.
  [[nodiscard]] core::Result<Response> Send(const core::Context& ctx, const Request& request) const;
  [[nodiscard]] ReplyHints Hints(core::Hints refused) const { return {unanswered_hint_, std::move(refused)}; }

  core::Result<Client> client_;
  std::string unanswered_hint_;
};

}  // namespace net
