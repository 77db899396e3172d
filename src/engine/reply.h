#pragma once
// How the engine clients judge an answer of the engine API or the proxy: one
// set of rules for every operation, with the operation's own hints.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/status.h"
#include "net/http_client.h"

namespace service {

/// The hint under a failure without a usable answer, and the hint under a
/// refusal.
struct ReplyHints {
  std::string unanswered;
  std::string refused;
};

/// Decodes the JSON of a successful answer into the caller's record.
using ReplyDecoder = std::function<core::Status(const nlohmann::json& body)>;

/// The outcome of a request, with exactly one hint on failure:
/// - no answer (transport failure, time limit, cancelled context): its
///   error, `hints.unanswered`;
/// - 200 to 299: success; unless the status is 204 or `decode` is empty, the
///   body is parsed and decoded, and a body that does not parse or decode
///   fails like an unanswered request;
/// - 400 and above: the error made from the body's ApiError (a null body
///   gives an empty one), `hints.refused`; a body that is not a JSON object
///   fails like an unanswered request, with the parse error;
/// - any other status (below 200, 300 to 399): the error of an empty
///   ApiError, `hints.refused`.
[[nodiscard]] core::Status JudgeReply(const core::Result<net::Response>& response, const ReplyHints& hints,
                                      const ReplyDecoder& decode = nullptr);

}  // namespace service
