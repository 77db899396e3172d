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

/// The text of a refusal (an answer whose status is not 2xx) as one peer
/// words it, read from that answer; a failure means that the answer is not
/// usable and is judged like no answer at all.
using RefusalReader = std::function<core::Result<std::string>(const Response& answer)>;

/// The refusal of the HTTP APIs that answer with an ApiError (api_error.h):
/// for 400 and above, the text of the body's ApiError (a null body gives an
/// empty one), and a body that is not a JSON object is not usable; for any
/// other status (below 200, 300 to 399), the text of an empty ApiError
/// ("Unknown error").
[[nodiscard]] core::Result<std::string> ApiErrorRefusal(const Response& answer);

/// How the answer to one request is judged: the peer's wording of a refusal
/// and the hints under each kind of failure.
struct ReplyRules {
  /// Under a failure without a usable answer.
  core::Hints unanswered{};
  /// Under a refusal.
  core::Hints refused{};
  /// Added after `refused` under a refusal with status 401.
  core::Hints unauthorized{};
  RefusalReader refusal = ApiErrorRefusal;
};

/// Decodes the JSON of a successful answer into the caller's record.
using ReplyDecoder = std::function<core::Status(const nlohmann::json& body)>;

/// The outcome of a request:
/// - no answer (transport failure, time limit, cancelled context): its
///   error with `rules.unanswered`;
/// - a successful status (Response::ok, 200 to 299): success; unless the
///   status is 204 or `decode` is empty, the body is parsed and decoded, and
///   a body that does not parse or decode fails like an unanswered request;
/// - any other status: the text `rules.refusal` reads from the answer, with
///   `rules.refused` (and `rules.unauthorized` under a 401); an answer it
///   cannot read fails like an unanswered request.
[[nodiscard]] core::Status JudgeReply(const core::Result<Response>& response, const ReplyRules& rules,
                                      const ReplyDecoder& decode = nullptr);

/// The head of a streamed answer (Client::Stream), judged by JudgeReply's
/// rules: no answer, or a refusal whose body did not arrive whole, fails
/// with the transport's error and `rules.unanswered`; a refusal as
/// `rules.refusal` reads it. Success means a 2xx answer whose body went to
/// the sink: how that body ended (`result.status`) is the caller's to judge.
[[nodiscard]] core::Status JudgeStreamHead(const StreamResult& result, const ReplyRules& rules);

/// The opening handshake of a socket (`dialed`, with the HTTP status of an
/// answer that refused the upgrade, 0 when none arrived): its failure keeps
/// the dialer's error, with `rules.unanswered` when no answer arrived and
/// `rules.refused` (and `rules.unauthorized` under a 401) when one did.
[[nodiscard]] core::Status JudgeHandshake(const core::Status& dialed, long http_status, const ReplyRules& rules);

/// JudgeReply with a 2xx body decoded into a T by `decode(json)`, which
/// gives a core::Result<T>. 204 gives an empty T.
template <typename T, typename F>
[[nodiscard]] core::Result<T> JudgeValue(const core::Result<Response>& response, const ReplyRules& rules, F&& decode) {
  T value{};
  core::Status status = JudgeReply(response, rules, [&](const nlohmann::json& body) -> core::Status {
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
[[nodiscard]] core::Result<T> JudgeRecord(const core::Result<Response>& response, const ReplyRules& rules,
                                          const char* record, F&& decode) {
  return JudgeValue<T>(response, rules,
                       [&](const nlohmann::json& body) { return DecodeRecord<T>(body, record, decode); });
}

/// JudgeReply for an answer whose 2xx body is the result itself, kept byte
/// for byte whatever its format (204 or an empty body give an empty text).
[[nodiscard]] core::Result<std::string> JudgeText(const core::Result<Response>& response, const ReplyRules& rules);

/// One HTTP API that answers refusals with an ApiError (the engine's API, its
/// proxy, a platform): its client and the hint under every request to it
/// that got no usable answer. Each operation sends its request through one
/// of the calls below, which judge the answer by JudgeReply's rules with
/// that hint and the operation's refusal hints.
///
/// Immutable: any thread may send through one peer at once; each request
/// uses its own connection and runs under the context it is given. A client
/// that could not be made (an unusable configured URL) fails every request
/// with its error, as an unanswered one.
class Peer {
 public:
  Peer(core::Result<Client> client, std::string unanswered_hint)
      : client_(std::move(client)), unanswered_{std::move(unanswered_hint)} {}

  /// Sends `request`; a 2xx body (but 204) goes to `decode`, and is not
  /// read without one.
  [[nodiscard]] core::Status Call(const core::Context& ctx, const Request& request, core::Hints refused,
                                  const ReplyDecoder& decode = nullptr) const;
  /// Sends `request`; a 2xx body becomes a T as JudgeValue decodes it.
  template <typename T, typename F>
  [[nodiscard]] core::Result<T> Value(const core::Context& ctx, const Request& request, core::Hints refused,
                                      F&& decode) const {
    return JudgeValue<T>(Send(ctx, request), Rules(std::move(refused)), std::forward<F>(decode));
  }
  /// Sends `request`; a 2xx body becomes a T as JudgeRecord decodes it.
  template <typename T, typename F>
  [[nodiscard]] core::Result<T> Record(const core::Context& ctx, const Request& request, core::Hints refused,
                                       const char* record, F&& decode) const {
    return JudgeRecord<T>(Send(ctx, request), Rules(std::move(refused)), record, std::forward<F>(decode));
  }
  /// Sends `request`; a 2xx body is the result, as JudgeText keeps it.
  [[nodiscard]] core::Result<std::string> Text(const core::Context& ctx, const Request& request,
                                               core::Hints refused) const;

 private:
  // Sends `request` and leaves the answer unjudged; fails only when none
  // arrived.
  [[nodiscard]] core::Result<Response> Send(const core::Context& ctx, const Request& request) const;
  [[nodiscard]] ReplyRules Rules(core::Hints refused) const { return {unanswered_, std::move(refused)}; }

  core::Result<Client> client_;
  core::Hints unanswered_;
};

}  // namespace net
