/*
 * POSIX side of console/tty.h: isatty, the TIOCGWINSZ size of standard input, and a zero-timeout
 * poll that guards the last write.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/tty.h"

namespace console {

void PrepareStandardStreams() {}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

void WriteIfReady(int fd, std::string_view bytes) {
  pollfd ready{fd, POLLOUT, 0};
  if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A failed or empty write stops the loop and leaves the rest unwritten.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool StartedFromDesktop() { return false; }

}  // namespace console
