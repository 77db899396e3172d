/*
 * Applies the status rules documented in reply.h to one engine answer. It returns success or a
 * failure that carries exactly one of the two hints.
 */
#include "engine/reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/api_error.h"
#include "net/json.h"
#include "platform/decode.h"

namespace service {

core::Status JudgeReply(const core::Result<net::Response>& response, const ReplyHints& hints,
                        const ReplyDecoder& decode) {
  if (!response.ok()) return core::Fail(response.error(), {hints.unanswered});
  const long status = response->status;
  if (status >= 200 && status <= 299) {
    // A 204 has no body to parse, and without a decoder the body is not read at all.
    if (status == 204 || !decode) return {};
    auto body = net::ParseJson(response->body);
    if (!body.ok()) return core::Fail(body.error(), {hints.unanswered});
    if (auto decoded = decode(*body); !decoded.ok()) return core::Fail(decoded.error(), {hints.unanswered});
    return {};
  }
  net::ApiError api_error;
  if (status >= 400) {
    auto body = net::ParseJson(response->body);
    if (!body.ok()) return core::Fail(body.error(), {hints.unanswered});
    // A null body leaves api_error empty, the same as for statuses below 200 or from 300 to 399.
    if (!body->is_null()) {
      auto parsed = net::ApiError::Parse(response->body);
      if (!parsed) {
        return core::Fail(fmt::format("json: cannot unmarshal {} into ApiError", platform::JsonTypeName(*body)),
                          {hints.unanswered});
      }
      api_error = *parsed;
    }
  }
  return api_error.Error({hints.refused});
}

}  // namespace service
