#pragma once
// URL-safe base64 (RFC 4648 section 5: "-" and "_") with "=" padding, the
// text form of stored secrets.

#include <string>
#include <string_view>

#include "core/status.h"

namespace secret {

/// The padded URL-safe base64 text of `data`: 4 × ceil(n / 3) characters.
[[nodiscard]] std::string EncodeBase64Url(std::string_view data);

/// Decodes padded URL-safe base64 strictly: only the alphabet, padding only
/// to complete the last group of four, unused bits zero, no white space.
/// Fails with "illegal base64 data at input byte N", N being the offset of
/// the first offending character (or of an incomplete last group).
[[nodiscard]] core::Result<std::string> DecodeBase64Url(std::string_view text);

}  // namespace secret
