#include "platform/reply.h"

#include <fmt/format.h>

#include "core/build_config.h"

namespace platform {

namespace {

net::ClientOptions Options(std::string_view base_url) {
  net::ClientOptions options;
  options.base_url = std::string(base_url);
  options.headers = {{"User-Agent", fmt::format("Korvan-CLI/{}", build::kVersion)}};
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeLimit);
  return options;
}

}  // namespace

PlatformClient::PlatformClient(std::string_view base_url) : client_(net::Client::Make(Options(base_url))) {}

core::Result<Reply> PlatformClient::Send(const core::Context& ctx, const net::Request& request) const {
  if (!client_.ok()) return core::Failure{client_.error(), {kConnectionHint}};
  auto response = client_->Do(ctx, request);
  if (!response.ok()) return core::Failure{response.error(), {kConnectionHint}};
  return Reply{response->status, std::move(response->body)};
}

core::Status RefusalOf(const Reply& reply, core::Hints refusal_hints) {
  net::ApiError api_error;
  if (reply.status >= 400) {
    auto parsed = net::ApiError::Parse(reply.body);
    if (!parsed) {
      auto body = net::ParseJson(reply.body);
      return core::Fail(body.ok() ? "json: cannot unmarshal reply into ApiError" : body.error(), {kConnectionHint});
    }
    api_error = *parsed;
  }
  return core::Fail(api_error.Text(), std::move(refusal_hints));
}

core::Result<std::string> ClassifyText(core::Result<Reply> reply, core::Hints refusal_hints) {
  if (!reply.ok()) return reply.failure();
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  return RefusalOf(*reply, std::move(refusal_hints)).failure();
}

}  // namespace platform
