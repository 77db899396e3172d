#pragma once
// OpenSSL's error queue as our error texts.

#include <string>
#include <string_view>

#include "core/crypto_loader.h"

namespace secret {

/// "<what>: <reason>" from the oldest error `crypto` queued on this thread
/// (or "<what>" alone when none is queued); empties the queue.
[[nodiscard]] std::string OpenSslError(const core::CryptoFunctions& crypto, std::string_view what);

}  // namespace secret
