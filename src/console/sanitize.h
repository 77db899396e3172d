#pragma once
// The one filter between text that a peer controls and the terminal.

#include <string>
#include <string_view>

namespace console {

/// `text` made inert for a terminal, by one rule:
/// - every escape sequence is removed whole: CSI (ESC "[" up to its final
///   byte), OSC (ESC "]" up to BEL or ST), DCS, SOS, PM and APC strings
///   (ESC "P", "X", "^", "_" up to ST), the other ESC sequences (ESC,
///   intermediate bytes, a final byte), and each of these introduced by its
///   8-bit C1 form (C2 9B for CSI, C2 9D for OSC, ...); a sequence cut off
///   by the end of the text is removed to the end, and a lone ESC alone;
/// - a line break (LF, CR, CR LF, VT, FF, NEL in either form) and a tab
///   become one space each;
/// - every other C0 control, DEL and C1 control (U+0080..U+009F, C2 80..C2
///   9F in UTF-8) is removed;
/// - everything else is kept byte for byte, valid UTF-8 and invalid bytes
///   alike, except a stray byte 80..9F that a removal would otherwise join
///   to a stray C2 before it into a C1 control: it is removed too.
/// The result holds no byte below 0x20 but the space, no DEL and no C1
/// control, and sanitizing it again changes nothing.
///
/// Every text from a peer passes here where the console writes it; the
/// console's own styling is added afterwards.
/// Threads: any thread; pure.
[[nodiscard]] std::string Sanitize(std::string_view text);

}  // namespace console
