#include "net/reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/api_error.h"
#include "net/json.h"

namespace net {

core::Status JudgeReply(const core::Result<Response>& response, const ReplyHints& hints, const ReplyDecoder& decode) {
  if (!response.ok()) return core::Fail(response.error(), {hints.unanswered});
  const long status = response->status;
  if (response->ok()) {
    if (status == 204 || !decode) return {};
    auto body = ParseJson(response->body);
    if (!body.ok()) return core::Fail(body.error(), {hints.unanswered});
    if (auto decoded = decode(*body); !decoded.ok()) return core::Fail(decoded.error(), {hints.unanswered});
    return {};
  }
  ApiError api_error;
  if (status >= 400) {
    auto body = ParseJson(response->body);
    if (!body.ok()) return core::Fail(body.error(), {hints.unanswered});
    if (!body->is_null()) {
      auto parsed = ApiError::FromJson(*body);
      if (!parsed) {
        return core::Fail(fmt::format("json: cannot unmarshal {} into ApiError", JsonTypeName(*body)),
                          {hints.unanswered});
      }
      api_error = *parsed;
    }
  }
  return api_error.Error(hints.refused);
}

core::Result<std::string> JudgeText(const core::Result<Response>& response, const ReplyHints& hints) {
  if (response.ok() && response->ok()) return response->body;
  return JudgeReply(response, hints).failure();
}

core::Result<Response> Peer::Send(const core::Context& ctx, const Request& request) const {
  if (!client_.ok()) return client_.failure();
  return client_->Do(ctx, request);
}

core::Status Peer::Call(const core::Context& ctx, const Request& request, core::Hints refused,
                        const ReplyDecoder& decode) const {
  return JudgeReply(Send(ctx, request), Hints(std::move(refused)), decode);
}

core::Result<std::string> Peer::Text(const core::Context& ctx, const Request& request, core::Hints refused) const {
  return JudgeText(Send(ctx, request), Hints(std::move(refused)));
}

}  // namespace net
