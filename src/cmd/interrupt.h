#pragma once
// Ctrl-C and SIGTERM: the process ends the orderly way, never in the middle
// of a configuration write and never with the cursor hidden.

#include <memory>
#include <thread>

#include "console/terminal.h"
#include "core/context.h"
#include "core/interrupts.h"
#include "core/status.h"

namespace cmd {

/// Owns the thread that waits for SIGINT and SIGTERM.
///
/// The signals are blocked from Start on, and wait there until Arm starts
/// the thread. Once armed, on a signal that thread cancels the root context, takes core::ExitGuard()
/// (so a configuration write in progress completes first), has the terminal
/// end a live progress line (cursor shown, line ended) and write nothing
/// more, and ends the process with _exit(130) for SIGINT or _exit(143) for
/// SIGTERM.
///
/// The two signals stay blocked in every thread of the process, including
/// threads started later and programs started from it: a program that must
/// see them again has to be started with an emptied signal mask.
class InterruptHandler {
 public:
  /// Blocks SIGINT and SIGTERM in the calling thread and opens the
  /// descriptor they are read from. Call it on the main thread before any
  /// other thread starts, so that every thread inherits the mask. Fails when
  /// the signals cannot be set up; the signals are unblocked again then.
  /// `terminal` must outlive the handler.
  [[nodiscard]] static core::Result<std::unique_ptr<InterruptHandler>> Start(core::Context root,
                                                                             console::Terminal& terminal);

  /// Starts the waiting thread; a signal that arrived since Start is acted
  /// on at once. Nothing when armed already. Call it on the main thread
  /// before a command starts any other thread. Fails when the thread cannot
  /// be started; the signals then keep waiting, blocked.
  [[nodiscard]] core::Status Arm();

  /// Stops and joins the waiting thread. The signals stay blocked, so one
  /// arriving after this is ignored while the process ends.
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  InterruptHandler(core::Context root, console::Terminal& terminal, std::unique_ptr<core::InterruptWatch> watch);
  void Wait();

  core::Context root_;
  console::Terminal& terminal_;
  std::unique_ptr<core::InterruptWatch> watch_;
  std::thread thread_;
};

}  // namespace cmd
