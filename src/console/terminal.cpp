/*
 * Writes console text to an out and an err stream, each write under one mutex and flushed at once.
 * Style wraps SafeText in SGR colour codes when colour is on. BeginLine, DrawLine and EndLine
 * maintain a live progress line and record in live_ whether one is open. Once Interrupt sets its
 * flag, every later write is dropped, and Interrupt itself ends any open live line by showing the
 * cursor again.
 */
#include "console/terminal.h"

#include <chrono>
#include <thread>

#include "console/tty.h"

namespace console {

namespace {

// Used only when neither the options nor the terminal give a positive column count.
constexpr int kDefaultWidth = 80;
// How long the interrupt waits for a writer to finish before it gives up on
// its last bytes.
constexpr auto kInterruptWait = std::chrono::milliseconds(200);

}  // namespace

// Colour stays on when no_color is set but empty. It goes off when no_color is non-empty, when
// TERM is "dumb", or when the descriptor is not a terminal.
bool ColorWanted(const core::Environment& environment, int out_fd) {
  const bool off =
      (environment.no_color && !environment.no_color->empty()) || environment.term == "dumb" || !IsTerminal(out_fd);
  return !off;
}

Terminal::Terminal(std::ostream& out, std::ostream& err, Options options)
    : out_(out), err_(err), color_(options.color), width_(options.width), out_fd_(options.out_fd) {}

namespace {

std::string_view SgrCodes(Style style) {
  switch (style) {
    case Style::kPlain:
      return "";
    case Style::kRed:
      return "31";
    case Style::kRedBold:
      return "31;1";
    case Style::kGreen:
      return "32";
    case Style::kYellow:
      return "33";
    case Style::kBlue:
      return "34";
    case Style::kBlueBold:
      return "34;1";
    case Style::kCyan:
      return "36";
    case Style::kBrightBlack:
      return "90";
    case Style::kBrightRed:
      return "91";
    case Style::kBrightGreen:
      return "92";
    case Style::kBrightYellow:
      return "93";
    case Style::kBrightCyan:
      return "96";
    case Style::kBrightWhite:
      return "97";
    case Style::kBrightWhiteBold:
      return "97;1";
  }
  return "";
}

}  // namespace

SafeText Terminal::Style(console::Style style, const SafeText& text) const {
  const std::string_view codes = SgrCodes(style);
  // With colour off, or for kPlain, whose codes are empty, the text comes back unchanged with no
  // escape bytes.
  if (!color() || codes.empty()) return text;
  // The console's own escape codes around safe text.
  std::string out;
  // The fixed parts "\x1b[", "m" and "\x1b[0m" take 7 bytes, which fits in the 8 reserved.
  out.reserve(codes.size() + text.size() + 8);
  out.append("\x1b[").append(codes).append("m").append(text.str()).append("\x1b[0m");
  return SafeText::Own(std::move(out));
}

int Terminal::Width() const {
  if (width_ > 0) return width_;
  if (const int columns = TerminalColumns(); columns > 0) return columns;
  return kDefaultWidth;
}

void Terminal::WriteLocked(std::ostream& stream, std::string_view text) {
  // The flag is checked again here, under the lock, because Interrupt can set it while a writer
  // waits for the mutex.
  if (interrupted_.load()) return;
  stream << text;
  stream.flush();
}

void Terminal::Print(const SafeText& text) {
  // Checking before locking lets writers return at once during an interrupt instead of waiting for
  // the mutex.
  if (interrupted_.load()) return;
  std::lock_guard<std::mutex> lock(mu_);
  WriteLocked(out_, text.str());
}

void Terminal::PrintError(const SafeText& text) {
  if (interrupted_.load()) return;
  std::lock_guard<std::mutex> lock(mu_);
  WriteLocked(err_, text.str());
}

void Terminal::BeginLine() {
  if (interrupted_.load()) return;
  std::lock_guard<std::mutex> lock(mu_);
  live_ = true;
  WriteLocked(out_, std::string(kEraseLine) + kHideCursor);
}

void Terminal::DrawLine(const SafeText& text) {
  if (interrupted_.load()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Each frame erases the line and returns to column 0, so only the last frame stays visible.
  std::string line = std::string(kEraseLine) + "\r";
  line += text.str();
  WriteLocked(out_, line);
}

void Terminal::EndLine() {
  if (interrupted_.load()) return;
  std::lock_guard<std::mutex> lock(mu_);
  live_ = false;
  WriteLocked(out_, std::string(kShowCursor) + "\r\n");
}

// The flag is set before waiting, so writers that check it from now on write nothing. If the lock
// is not obtained within 200 ms, Interrupt returns without writing. It writes directly rather than
// through WriteLocked, which would drop the bytes now that the flag is set.
void Terminal::Interrupt() {
  interrupted_.store(true);
  // A bounded wait made of try_lock: ThreadSanitizer's runtime does not see
  // a timed lock taken through pthread_mutex_clocklock, and would report
  // its unlock.
  std::unique_lock lock(mu_, std::defer_lock);
  const auto give_up = std::chrono::steady_clock::now() + kInterruptWait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Without an open live line the cursor was never hidden, so nothing needs to be restored.
  if (!live_) return;
  live_ = false;
  const std::string last = std::string(kShowCursor) + "\r\n";
  if (out_fd_ >= 0) {
    WriteIfReady(out_fd_, last);
  } else {
    out_ << last;
    out_.flush();
  }
}

}  // namespace console
