#pragma once
// Generation of new random secrets.

#include <string>
#include <string_view>

#include "core/status.h"

namespace secret {

/// `prefix` followed by the lowercase hexadecimal SHA-512 digest (128
/// characters) of 512 bytes from the system's secure random source. Fails
/// only when the random source does.
[[nodiscard]] core::Result<std::string> NewSecret(std::string_view prefix);

}  // namespace secret
