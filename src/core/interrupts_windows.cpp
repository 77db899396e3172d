#include <windows.h>

#include <atomic>
#include <mutex>

#include "core/exit_guard.h"
#include "core/interrupts.h"

namespace core {

namespace {

// Set while an InterruptWatch runs: the handler then hands the interrupt to
// it instead of ending the process.
std::atomic<HANDLE> g_interrupted{nullptr};

// Windows calls this on a thread of its own for each console event. Every
// one of them ends the process as Ctrl-C does (exit code 130).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (HANDLE interrupted = g_interrupted.load(); interrupted != nullptr) {
    SetEvent(interrupted);
    // After a close, logoff or shutdown event Windows ends the process as
    // soon as the handler returns: this one waits for the watch to end it
    // the orderly way (Windows gives it a few seconds).
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
  }
  // Before the watch: at once, but never in the middle of a guarded write.
  ExitGuard().lock();
  ExitNow(kInterruptedExitCode);
}

}  // namespace

// Interrupts arrive on a thread of their own, which waits for the guard: the
// lock is all that holds them off.
ExitGuardLock::ExitGuardLock() { ExitGuard().lock(); }
ExitGuardLock::~ExitGuardLock() { ExitGuard().unlock(); }

void ExitOnInterrupts() { (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void ExitNow(int code) {
  // The streams are not flushed, as _exit does on POSIX.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

struct InterruptWatch::State {
  HANDLE interrupted = nullptr;
  HANDLE stop = nullptr;
};

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::Start() {
  auto state = std::make_unique<State>();
  state->interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->interrupted == nullptr || state->stop == nullptr) {
    const DWORD error = GetLastError();
    if (state->interrupted != nullptr) CloseHandle(state->interrupted);
    if (state->stop != nullptr) CloseHandle(state->stop);
    return Failure{"create an event: error " + std::to_string(error), {}};
  }
  g_interrupted.store(state->interrupted);
  (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return std::unique_ptr<InterruptWatch>(new InterruptWatch(std::move(state)));
}

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

InterruptWatch::~InterruptWatch() {
  // Interrupts from now on end the process at once again; the event stays
  // open, as a handler may still be setting it.
  g_interrupted.store(nullptr);
  CloseHandle(state_->stop);
}

std::optional<int> InterruptWatch::Wait() {
  const HANDLE events[2] = {state_->stop, state_->interrupted};
  const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0 + 1) return kInterruptedExitCode;
  return std::nullopt;
}

void InterruptWatch::Stop() { SetEvent(state_->stop); }

}  // namespace core
