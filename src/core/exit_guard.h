#pragma once
// Writes that must never be torn hold the exit guard; the interrupt handler
// takes it before it ends the process, so it waits for such a write to end.

#include <signal.h>

#include <mutex>

namespace core {

inline std::mutex& ExitGuard() {
  static std::mutex mu;
  return mu;
}

/// Holds the exit guard for a write that must never be torn, and holds
/// SIGINT and SIGTERM off in the calling thread meanwhile: before the
/// interrupt handler is set up, they would otherwise end the process at
/// once, in the middle of the write. One that arrives meanwhile takes effect
/// when the lock is released (a no-op once the handler has them blocked).
/// Any thread; not reentrant.
class ExitGuardLock {
 public:
  ExitGuardLock() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &saved_);
    ExitGuard().lock();
  }
  ~ExitGuardLock() {
    ExitGuard().unlock();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  ExitGuardLock(const ExitGuardLock&) = delete;
  ExitGuardLock& operator=(const ExitGuardLock&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace core
