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

core::Result<net::Response> PlatformClient::Send(const core::Context& ctx, const net::Request& request) const {
  if (!client_.ok()) return client_.failure();
  return client_->Do(ctx, request);
}

}  // namespace platform
