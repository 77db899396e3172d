/*
 * Builds what both platform clients share: a peer whose client sends the tool's User-Agent and
 * stops each exchange at the given limit, and requests that carry an optional JSON body.
 */
#include "platform/reply.h"

#include <fmt/format.h>

#include <utility>

#include "core/build_config.h"
#include "net/json.h"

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

net::Peer MakePeer(std::string_view base_url, std::chrono::milliseconds limit) {
  return net::Peer(net::Client::Make(Options(base_url, limit)), kConnectionHint);
}

net::Request MakeRequest(net::Method method, std::string path, net::Fields headers, net::Fields query,
                         const nlohmann::json* body) {
  net::Request request{
      .method = method, .path = std::move(path), .query = std::move(query), .headers = std::move(headers)};
  // Without a body no Content-Type is set, so GET requests carry neither.
  if (body != nullptr) {
    request.body = net::DumpJson(*body);
    request.content_type = kJsonContentType;
  }
  return request;
}

}  // namespace platform
