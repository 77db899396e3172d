#pragma once
// The one filter between text that a peer controls and the terminal.

#include <string>
#include <string_view>

#include "console/safe_text.h"

namespace console {

/// `text` made inert for a terminal, by one rule:
/// - every byte that is not part of valid UTF-8 becomes U+FFFD, one for
///   each byte: a raw 8-bit C1 byte (80..9F, which a terminal outside UTF-8
///   mode acts on: 9B as CSI, 9D as OSC, ...), any other stray continuation
///   byte, a character cut short, an overlong form, a surrogate
///   (U+D800..U+DFFF, ED A0 80..ED BF BF) and a code point above U+10FFFF;
/// - every escape sequence is removed whole: CSI (ESC "[" up to its final
///   byte), OSC (ESC "]" up to BEL or ST), DCS, SOS, PM and APC strings
///   (ESC "P", "X", "^", "_" up to ST), the other ESC sequences (ESC,
///   intermediate bytes, a final byte), and each of these introduced by its
///   C1 control in UTF-8 (C2 9B for CSI, C2 9D for OSC, ...); a sequence cut
///   off by the end of the text is removed to the end, and a lone ESC alone;
/// - a line break (LF, CR, CR LF, VT, FF, NEL in either form) and a tab
///   become one space each;
/// - every other C0 control, DEL and C1 control (U+0080..U+009F) is
///   removed;
/// - a bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E,
///   U+2066..U+2069), which on terminals that lay out bidirectional text
///   reorders what follows it, is shown by its code point: "<U+202E>" (four
///   upper-case hexadecimal digits);
/// - every other character is kept byte for byte.
/// The result is valid UTF-8 and holds no byte below 0x20 but the space, no
/// DEL, no C1 control and no bidirectional control; sanitizing it again
/// changes nothing. It can be longer than `text`: U+FFFD is three bytes for
/// one, "<U+061C>" eight for two (at most four times as long).
///
/// Every text from a peer passes here where the console writes it; the
/// console's own styling is added afterwards, and cuts to a width are made
/// on the result.
/// Threads: any thread; pure. One pass over `text`.
[[nodiscard]] std::string Sanitize(std::string_view text);

/// Sanitize(text) as text the terminal takes: the one way from a peer's
/// text to a SafeText.
[[nodiscard]] SafeText Sanitized(std::string_view text);

}  // namespace console
