#pragma once
// How every API client of the tool judges an answer: one set of rules, with
// the operation's own hints.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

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
/// - 200 to 299: success; unless the status is 204 or `decode` is empty, the
///   body is parsed and decoded, and a body that does not parse or decode
///   fails like an unanswered request;
/// - 400 and above: the error made from the body's ApiError (a null body
///   gives an empty one) with `hints.refused`; a body that is not a JSON
///   object fails like an unanswered request;
/// - any other status (below 200, 300 to 399): the error of an empty
///   ApiError ("Unknown error") with `hints.refused`.
[[nodiscard]] core::Status JudgeReply(const core::Result<Response>& response, const ReplyHints& hints,
                                      const ReplyDecoder& decode = nullptr);

/// JudgeReply with a 2xx body decoded into a T by `decode(decoder, value)`
/// (net::Decoder rules; `record` names T in its errors). 204 gives an empty T.
template <typename T, typename F>
[[nodiscard]] core::Result<T> JudgeRecord(const core::Result<Response>& response, const ReplyHints& hints,
                                          const char* record, F&& decode) {
  T value{};
  core::Status status = JudgeReply(response, hints, [&](const nlohmann::json& body) -> core::Status {
    Decoder decoder(body, record);
    decode(decoder, value);
    if (!decoder.ok()) return core::Fail(decoder.error());
    return {};
  });
  if (!status.ok()) return status.failure();
  return value;
}

/// JudgeReply for an answer whose 2xx body is the result itself, kept byte
/// for byte whatever its format (204 or an empty body give an empty text).
[[nodiscard]] core::Result<std::string> JudgeText(const core::Result<Response>& response, const ReplyHints& hints);

}  // namespace net
