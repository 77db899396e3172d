#pragma once
// Requests from outside to end the process: on POSIX the signals SIGINT
// (Ctrl-C) and SIGTERM; on Windows Ctrl-C, Ctrl-Break and the closing of the
// console (or logoff and shutdown). interrupts_posix.cpp and
// interrupts_windows.cpp give them.

#include <memory>
#include <optional>

#include "core/status.h"

namespace core {

/// The exit code of a process ended by Ctrl-C (SIGINT, or Windows' console
/// events).
inline constexpr int kInterruptedExitCode = 130;

/// Until an InterruptWatch starts, an interrupt ends the process at once
/// with its exit code (130 for Ctrl-C, 143 for SIGTERM), after a write that
/// holds core::ExitGuardLock has ended. Call it first thing in main;
/// programs started later get the default actions back. Failures are
/// ignored: the interrupts then keep their default action.
void ExitOnInterrupts();

/// Takes the interrupts over from ExitOnInterrupts: from Start on they wait
/// for Wait instead of ending the process.
class InterruptWatch {
 public:
  /// Call it on the main thread before any other thread starts (on POSIX
  /// every later thread inherits the blocked signals, and programs started
  /// from the process must reset them). Fails with the system's reason; the
  /// interrupts then keep ending the process at once.
  [[nodiscard]] static Result<std::unique_ptr<InterruptWatch>> Start();

  /// Blocks until an interrupt arrives, and gives the exit code the process
  /// should end with; gives nullopt once Stop is called. One thread at a
  /// time. An interrupt that arrived since Start is given at once.
  [[nodiscard]] std::optional<int> Wait();
  /// Wakes Wait, which then gives nullopt. Any thread.
  void Stop();

  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  struct State;

 private:
  explicit InterruptWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Ends the process at once with `code`, without running destructors or
/// flushing the C library's streams. Any thread.
[[noreturn]] void ExitNow(int code);

}  // namespace core
