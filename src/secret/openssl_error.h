#pragma once
// OpenSSL's error queue as our error texts.

#include <string>
#include <string_view>

namespace secret {

/// "<what>: <reason>" from the oldest queued OpenSSL error (or "<what>"
/// alone when none is queued); empties the queue.
[[nodiscard]] std::string OpenSslError(std::string_view what);

}  // namespace secret
