#pragma once
// The terminal: whether colour is on, SGR colouring, the width of the terminal.

#include <string>
#include <string_view>

namespace console {

/// Settles the colour default once at start-up: off when NO_COLOR is set to a
/// non-empty value, when TERM is "dumb", or when standard output is not a
/// terminal; on otherwise. Main thread, before any other thread starts.
void InitColor();
/// The process-wide colour switch (readable from any thread).
[[nodiscard]] bool ColorEnabled();
void SetColorEnabled(bool enabled);

/// ESC "[" codes "m" text ESC "[0m" when colour is on; `text` alone when off.
/// `codes` is one or more SGR codes joined by ";", such as "31;1".
[[nodiscard]] std::string Colorize(std::string_view codes, std::string_view text);

/// Columns of the terminal attached to standard input; 80 when unknown.
[[nodiscard]] int TerminalWidth();

inline constexpr char kEraseLine[] = "\x1b[2K";
inline constexpr char kHideCursor[] = "\x1b[?25l";
inline constexpr char kShowCursor[] = "\x1b[?25h";

}  // namespace console
