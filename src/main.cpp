// The entry point: process-wide set-up, then one invocation of the tool.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/interrupt.h"
#include "cmd/root.h"
#include "console/terminal.h"
#include "core/context.h"
#include "core/process_args.h"
#include "net/trace.h"

int main(int argc, char** argv) {
  // Kept so that a secret given on the command line can be blanked there.
  core::SetProcessArgs(argc, argv);
  console::Terminal terminal(std::cout, std::cerr, {.color = console::ColorWanted(), .out_fd = STDOUT_FILENO});
  // TEMBRA_DEBUG=1: every HTTP exchange and socket event on standard error.
  if (const char* debug = std::getenv("TEMBRA_DEBUG");
      debug != nullptr && *debug != '\0' && std::string_view(debug) != "0") {
    net::SetTraceSink([&terminal](std::string_view line) { terminal.PrintError(std::string(line) + "\n"); });
  }
  int code = 0;
  {
    const core::Context root = core::Context::Background();
    // Without the handler the signals keep their default action: the
    // process still ends on Ctrl-C, only less tidily; not worth failing for.
    // Armed at once: even --help can block on a full pipe, and a signal
    // must still end it the orderly way.
    auto interrupts = cmd::InterruptHandler::Start(root, terminal);
    if (interrupts.ok()) (void)interrupts.value()->Arm();
    const std::vector<std::string> args(argv + 1, argv + argc);
    code = cmd::Execute(args, root, terminal);
  }
  return code;
}
