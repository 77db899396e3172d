#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {
std::atomic<bool> g_color{false};
}  // namespace

void InitColor() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  const bool off = (no_color != nullptr && *no_color != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0) ||
                   isatty(STDOUT_FILENO) != 1;
  g_color.store(!off);
}

bool ColorEnabled() { return g_color.load(std::memory_order_relaxed); }

void SetColorEnabled(bool enabled) { g_color.store(enabled); }

std::string Colorize(std::string_view codes, std::string_view text) {
  if (!ColorEnabled()) return std::string(text);
  std::string out;
  out.reserve(codes.size() + text.size() + 8);
  out.append("\x1b[").append(codes).append("m").append(text).append("\x1b[0m");
  return out;
}

int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace console
