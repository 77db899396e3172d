#pragma once
// What the console needs of the operating system's terminal: whether a
// stream is one, how wide it is, a write that cannot block, and the set-up
// of the standard streams. tty_posix.cpp and tty_windows.cpp give it.

#include <string_view>

namespace console {

/// The standard output and standard error, as descriptors.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// Sets up the standard streams for the tool's output; call it first thing
/// in main, before anything is written. On POSIX nothing is needed. On
/// Windows standard output and error write their bytes as they are (an LF
/// stays an LF, in a pipe or a file as on Linux), and a console they write
/// to shows UTF-8 and, where it can, interprets escape codes
/// (virtual-terminal processing). Failures leave the streams as they were.
/// Main thread only.
void PrepareStandardStreams();

/// Whether `fd` is a terminal that shows the console's escape codes: on
/// POSIX a terminal; on Windows a console whose virtual-terminal processing
/// is on (a console without it gets plain text, as a pipe does). Any thread.
[[nodiscard]] bool IsTerminal(int fd);

/// The width of the terminal in columns, 0 when there is none or it cannot
/// be told: on POSIX the terminal on standard input, on Windows the console
/// of standard output. Any thread.
[[nodiscard]] int TerminalColumns();

/// Writes `bytes` to `fd` only if that cannot block (a few bytes fit
/// whenever the descriptor is writable); gives up silently otherwise. For
/// the last bytes of an interrupted process. Any thread.
void WriteIfReady(int fd, std::string_view bytes);

/// Whether the tool was started from the desktop shell (a double-click on
/// Windows, whose console then belongs to this process alone) rather than
/// from a console window that the user typed into. Always false on POSIX.
[[nodiscard]] bool StartedFromDesktop();

}  // namespace console
