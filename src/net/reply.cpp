/*
 * Turns each request outcome into success, an unanswered failure carrying rules.unanswered, or a
 * refusal carrying rules.refused and, on a 401, rules.unauthorized. The Judge functions pick the
 * kind. Refusal asks rules.refusal for the text and falls back to unanswered when the answer
 * cannot be read. Peer sends through its client and judges with its fixed unanswered hint plus
 * each call's refused hints.
 */
#include "net/reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/api_error.h"
#include "net/json.h"

namespace net {

namespace {

constexpr long kUnauthorized = 401;

core::Status Unanswered(std::string error, const ReplyRules& rules) {
  return core::Fail(std::move(error), rules.unanswered);
}

core::Status Refused(std::string error, long status, const ReplyRules& rules) {
  core::Hints hints = rules.refused;
  // Hints are appended, so a 401 with refused {A} and unauthorized {B} carries {A, B}.
  if (status == kUnauthorized) hints.insert(hints.end(), rules.unauthorized.begin(), rules.unauthorized.end());
  return core::Fail(std::move(error), std::move(hints));
}

// A refusal as the peer words it, or, when the answer cannot be read, the
// failure of an unanswered request.
core::Status Refusal(const Response& answer, const ReplyRules& rules) {
  core::Result<std::string> text = rules.refusal(answer);
  if (!text.ok()) return Unanswered(text.error(), rules);
  return Refused(std::move(text).value(), answer.status, rules);
}

}  // namespace

core::Result<std::string> ApiErrorRefusal(const Response& answer) {
  ApiError api_error;
  // Below 400 the body is never read, and the default ApiError's text is returned.
  if (answer.status >= 400) {
    auto body = ParseJson(answer.body);
    if (!body.ok()) return body.failure();
    if (!body->is_null()) {
      auto parsed = ApiError::FromJson(*body);
      if (!parsed)
        return core::Failure{fmt::format("json: cannot unmarshal {} into ApiError", JsonTypeName(*body)), {}};
      api_error = *parsed;
    }
  }
  return api_error.Text();
}

core::Status JudgeReply(const core::Result<Response>& response, const ReplyRules& rules, const ReplyDecoder& decode) {
  if (!response.ok()) return Unanswered(response.error(), rules);
  if (!response->ok()) return Refusal(*response, rules);
  // With no decoder, or on a 204, the body is never parsed, so an empty or non-JSON body still
  // succeeds.
  if (response->status == 204 || !decode) return {};
  auto body = ParseJson(response->body);
  if (!body.ok()) return Unanswered(body.error(), rules);
  if (auto decoded = decode(*body); !decoded.ok()) return Unanswered(decoded.error(), rules);
  return {};
}

core::Status JudgeStreamHead(const StreamResult& result, const ReplyRules& rules) {
  if (!result.answered()) return Unanswered(result.status.error(), rules);
  // A 2xx head succeeds even if the stream failed afterwards. Only for a refusal does a failed
  // status mean its body arrived incomplete.
  if (result.response.ok()) return {};
  if (!result.status.ok()) return Unanswered(result.status.error(), rules);
  return Refusal(result.response, rules);
}

core::Status JudgeHandshake(const core::Status& dialed, long http_status, const ReplyRules& rules) {
  if (dialed.ok()) return {};
  // Status 0 means no answer came back, so the dialer's error is judged as unanswered.
  if (http_status == 0) return Unanswered(dialed.error(), rules);
  return Refused(dialed.error(), http_status, rules);
}

core::Result<std::string> JudgeText(const core::Result<Response>& response, const ReplyRules& rules) {
  if (response.ok() && response->ok()) return response->body;
  // Reached only when there is no answer or the answer is not 2xx, and JudgeReply fails in both
  // cases, so failure() always holds a failure here.
  return JudgeReply(response, rules).failure();
}

core::Result<Response> Peer::Send(const core::Context& ctx, const Request& request) const {
  // A client that could not be made fails every send with its own error, which the judges then
  // treat as unanswered.
  if (!client_.ok()) return client_.failure();
  return client_->Do(ctx, request);
}

core::Status Peer::Call(const core::Context& ctx, const Request& request, core::Hints refused,
                        const ReplyDecoder& decode) const {
  return JudgeReply(Send(ctx, request), Rules(std::move(refused)), decode);
}

core::Result<std::string> Peer::Text(const core::Context& ctx, const Request& request, core::Hints refused) const {
  return JudgeText(Send(ctx, request), Rules(std::move(refused)));
}

}  // namespace net
