#include <signal.h>

#include "core/exit_guard.h"

namespace core {

namespace {

// The signal mask of the thread before its lock; a lock is not reentrant.
thread_local sigset_t saved_signal_mask;

}  // namespace

ExitGuardLock::ExitGuardLock() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, &saved_signal_mask);
  ExitGuard().lock();
}

ExitGuardLock::~ExitGuardLock() {
  ExitGuard().unlock();
  pthread_sigmask(SIG_SETMASK, &saved_signal_mask, nullptr);
}

}  // namespace core
