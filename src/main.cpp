// The entry point: process-wide set-up, then one invocation of the tool.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/interrupt.h"
#include "cmd/root.h"
#include "cmd/world.h"
#include "console/terminal.h"
#include "console/tty.h"
#include "core/context.h"
#include "core/environment.h"
#include "core/file.h"
#include "core/interrupts.h"
#include "core/process_args.h"
#include "net/trace.h"

int main(int argc, char** argv) {
  // Until a command arms the full handler, an interrupt ends the process at
  // once (after a guarded write).
  core::ExitOnInterrupts();
  console::PrepareStandardStreams();
  // Where a self-update had to move the running executable aside (Windows),
  // the old copy goes now that it no longer runs.
  core::RemoveSetAsideExecutable();
  // Kept so that a secret given on the command line can be blanked there.
  core::SetProcessArgs(argc, argv);
  // The one reading of the environment; everything below is handed it.
  const core::Environment environment = core::Environment::OfProcess();
  console::Terminal terminal(
      std::cout, std::cerr,
      {.color = console::ColorWanted(environment, console::kStandardOutput), .out_fd = console::kStandardOutput});
  // TEMBRA_DEBUG=1: every HTTP exchange and socket event on standard error.
  if (environment.TraceWanted()) {
    net::SetTraceSink(cmd::TraceOn(terminal));
  }
  cmd::World world = cmd::ProductWorld(environment);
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
    code = cmd::Execute(args, root, terminal, world, arm);
  }
  return code;
}
