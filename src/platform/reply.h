#pragma once
// What the two platform clients share: the peer every platform request goes
// through, and the form of their requests.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/messages.h"
#include "net/reply.h"

namespace platform {

/// The hint of every exchange with a platform that failed before a usable
/// reply arrived: net's.
using net::kConnectionHint;
/// The limit of one whole exchange with a platform.
inline constexpr auto kExchangeLimit = std::chrono::seconds(8);
/// Content-Type of the JSON bodies sent to a platform.
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

/// The peer of a platform at `base_url` (any http or https URL; trailing
/// "/" removed): every request sends the tool's User-Agent, is limited to
/// `limit` (the product's 8 seconds unless a test asks for less), and fails
/// with kConnectionHint when no usable answer arrived. Performs no I/O and
/// cannot fail: a base URL that is not usable fails every request.
[[nodiscard]] net::Peer MakePeer(std::string_view base_url, std::chrono::milliseconds limit = kExchangeLimit);

/// A request to a platform with `headers`; `body`, when given, is sent as
/// its compact JSON text with kJsonContentType.
[[nodiscard]] net::Request MakeRequest(net::Method method, std::string path, net::Fields headers,
                                       net::Fields query = {}, const nlohmann::json* body = nullptr);

}  // namespace platform
