#include "platform/reply.h"

#include <fmt/format.h>

#include "core/build_config.h"

namespace platform {

namespace {

net::ClientOptions Options(std::string_view base_url, std::chrono::milliseconds limit) {
  net::ClientOptions options;
  options.base_url = std::string(base_url);
  options.headers = {{"User-Agent", fmt::format("Korvan-CLI/{}", build::kVersion)}};
  options.timeout = limit;
  return options;
}

}  // namespace

PlatformClient::PlatformClient(std::string_view base_url, std::chrono::milliseconds limit)
    : client_(net::Client::Make(Options(base_url, limit))) {}

core::Result<net::Response> PlatformClient::Send(const core::Context& ctx, const net::Request& request) const {
  if (!client_.ok()) return client_.failure();
  return client_->Do(ctx, request);
}

}  // namespace platform
