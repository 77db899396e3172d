#pragma once
// Generation of new random secrets.

#include <string>
#include <string_view>

#include "core/status.h"

namespace secret {

/// `prefix` followed by the lowercase hexadecimal SHA-512 digest (128
/// characters) of 512 bytes from the system's secure random source. Fails
/// when the random source does, or with core::LoadCrypto's failure when
/// libcrypto cannot be loaded.
[[nodiscard]] core::Result<std::string> NewSecret(std::string_view prefix);

}  // namespace secret
