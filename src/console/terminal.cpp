#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace console {

namespace {
constexpr int kDefaultWidth = 80;
}  // namespace

bool ColorWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  const bool off = (no_color != nullptr && *no_color != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0) ||
                   isatty(STDOUT_FILENO) != 1;
  return !off;
}

Terminal::Terminal(std::ostream& out, std::ostream& err, Options options)
    : out_(out), err_(err), color_(options.color), width_(options.width) {}

std::string Terminal::Colorize(std::string_view codes, std::string_view text) const {
  if (!color()) return std::string(text);
  std::string out;
  out.reserve(codes.size() + text.size() + 8);
  out.append("\x1b[").append(codes).append("m").append(text).append("\x1b[0m");
  return out;
}

int Terminal::Width() const {
  if (width_ > 0) return width_;
  winsize ws{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultWidth;
}

void Terminal::WriteLocked(std::ostream& stream, std::string_view text) {
  if (interrupted_) return;
  stream << text;
  stream.flush();
}

void Terminal::Print(std::string_view text) {
  std::lock_guard lock(mu_);
  WriteLocked(out_, text);
}

void Terminal::PrintError(std::string_view text) {
  std::lock_guard lock(mu_);
  WriteLocked(err_, text);
}

void Terminal::BeginLine() {
  std::lock_guard lock(mu_);
  live_ = true;
  WriteLocked(out_, std::string(kEraseLine) + kHideCursor);
}

void Terminal::DrawLine(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string line = std::string(kEraseLine) + "\r";
  line += text;
  WriteLocked(out_, line);
}

void Terminal::EndLine() {
  std::lock_guard lock(mu_);
  live_ = false;
  WriteLocked(out_, std::string(kShowCursor) + "\r\n");
}

void Terminal::Interrupt() {
  std::lock_guard lock(mu_);
  if (live_) WriteLocked(out_, std::string(kShowCursor) + "\r\n");
  live_ = false;
  interrupted_ = true;
}

}  // namespace console
