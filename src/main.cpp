// The entry point: process-wide set-up, then one invocation of the tool.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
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
  cmd::ExitOnSignals();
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
    // The full handler is set up only when a command's handler is about to
    // run; help and completion requests make do with the plain one. Without
    // the full handler the process still ends on Ctrl-C, only less tidily;
    // not worth failing for.
    std::unique_ptr<cmd::InterruptHandler> interrupts;
    const auto arm = [&] {
      auto started = cmd::InterruptHandler::Start(root, terminal);
      if (!started.ok()) return;
      interrupts = std::move(started.value());
      (void)interrupts->Arm();
    };
    const std::vector<std::string> args(argv + 1, argv + argc);
    code = cmd::Execute(args, root, terminal, arm);
  }
  return code;
}
