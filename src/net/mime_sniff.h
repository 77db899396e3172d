#pragma once
// The type of a body sent without a declared one, found from its first bytes
// by the rules of the WHATWG MIME Sniffing standard for a resource of
// unknown type (scriptable types included): byte order marks, the HTML, XML,
// PDF and PostScript signatures, the image, audio, video and archive
// signatures, then text or binary.

#include <cstddef>
#include <string>
#include <string_view>

namespace net {

/// How many leading bytes of a body sniffing reads (the standard's resource
/// header); the rest never changes the type.
inline constexpr std::size_t kSniffedBytes = 1445;

/// The MIME type of `body` ("text/html", "image/png", "text/plain",
/// "application/octet-stream", ...), without parameters. Pure and total:
/// any bytes, the empty body included, give a type; any thread may call it.
[[nodiscard]] std::string_view SniffMimeType(std::string_view body);

/// The Content-Type to send `body` with: SniffMimeType's type, and for a
/// text type the charset of the body: "utf-16be" or "utf-16le" after the
/// byte order mark of those, otherwise "utf-8" ("text/plain;
/// charset=utf-8" for an ordinary text file).
[[nodiscard]] std::string SniffContentType(std::string_view body);

}  // namespace net
