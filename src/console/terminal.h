#pragma once
// The terminal: the one object that writes to standard output and standard
// error, and that knows whether colour is on, how wide the terminal is and
// whether a live progress line is being drawn.

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "console/safe_text.h"
#include "core/environment.h"

namespace console {

inline constexpr char kEraseLine[] = "\x1b[2K";
inline constexpr char kHideCursor[] = "\x1b[?25l";
inline constexpr char kShowCursor[] = "\x1b[?25h";

/// The looks the tool gives its own texts. Each is one SGR rendition; kPlain
/// is none.
enum class Style {
  kPlain,
  kRed,
  kRedBold,
  kGreen,
  kYellow,
  kBlue,
  kBlueBold,
  kCyan,
  kBrightBlack,
  kBrightRed,
  kBrightGreen,
  kBrightYellow,
  kBrightCyan,
  kBrightWhite,
  kBrightWhiteBold,
};

/// The colour default: off when NO_COLOR is set to a non-empty value, when
/// TERM is "dumb", or when `out_fd` (standard output) is not a terminal; on
/// otherwise.
[[nodiscard]] bool ColorWanted(const core::Environment& environment, int out_fd);

/// Owns the output of the process: every write, from any thread, goes through
/// one Terminal under one lock, so pieces written by the step's thread, a
/// progress animation and the interrupt handler never interleave. After
/// Interrupt() nothing more is written.
///
/// Threads: any thread may call any method at any time.
class Terminal {
 public:
  struct Options {
    bool color = false;
    /// Columns of the terminal; 0 reads them from the terminal on standard
    /// input each time (80 when there is none).
    int width = 0;
    /// The descriptor `out` writes to, when it is one (the process's
    /// standard output): the interrupt's last bytes go straight to it, and
    /// only when that cannot block.
    int out_fd = -1;
  };

  /// Writes to `out` (task headers, progress lines, Output sections, help)
  /// and `err` (error reports). Both must outlive the Terminal.
  Terminal(std::ostream& out, std::ostream& err, Options options);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] bool color() const { return color_.load(std::memory_order_relaxed); }
  /// Switches colour off for the rest of the process (--no-color).
  void DisableColor() { color_.store(false, std::memory_order_relaxed); }
  /// `text` in `style`: ESC "[" <the style's SGR codes> "m" text ESC "[0m"
  /// when colour is on and the style is not kPlain; `text` alone otherwise.
  /// Styling comes after sanitizing: every write takes SafeText
  /// (console/safe_text.h), so peer text reaches the terminal only through
  /// console::Sanitized.
  [[nodiscard]] SafeText Style(console::Style style, const SafeText& text) const;
  /// Columns of the terminal.
  [[nodiscard]] int Width() const;

  /// Writes `text` to standard output and flushes it.
  void Print(const SafeText& text);
  /// Writes `text` to standard error and flushes it.
  void PrintError(const SafeText& text);

  /// Starts the live line: erases the current line and hides the cursor.
  void BeginLine();
  /// Draws the live line anew: erase, "\r", then `text` (no line feed).
  void DrawLine(const SafeText& text);
  /// Ends the live line: shows the cursor again and moves to a new line.
  void EndLine();

  /// For the interrupt handler, just before the process ends: stops every
  /// later write and ends a live line (cursor shown, new line), so that
  /// these are the last bytes the process writes. Never blocks for long:
  /// when another thread is stuck writing (a pipe that nobody reads), or
  /// the last bytes cannot be written at once, they are left out.
  void Interrupt();

 private:
  // The caller holds mu_.
  void WriteLocked(std::ostream& stream, std::string_view text);

  std::ostream& out_;
  std::ostream& err_;
  std::atomic<bool> color_;
  const int width_;
  const int out_fd_;
  std::atomic<bool> interrupted_{false};

  std::mutex mu_;  // guards the streams and everything below
  bool live_ = false;
};

}  // namespace console
