#pragma once
// Writes that must never be torn hold the exit guard; the interrupt handler
// takes it before it ends the process, so it waits for such a write to end.

#include <mutex>

namespace core {

inline std::mutex& ExitGuard() {
  static std::mutex mu;
  return mu;
}

/// Holds the exit guard for a write that must never be torn. On POSIX it
/// also holds SIGINT and SIGTERM off in the calling thread meanwhile:
/// before the interrupt handler is set up, they would otherwise end the
/// process at once, in the middle of the write. One that arrives meanwhile
/// takes effect when the lock is released (a no-op once the handler has
/// them blocked). (On Windows a console interrupt runs its handler in a
/// thread of its own, which takes the guard.) Any thread; not reentrant.
class ExitGuardLock {
 public:
  ExitGuardLock();
  ~ExitGuardLock();
  ExitGuardLock(const ExitGuardLock&) = delete;
  ExitGuardLock& operator=(const ExitGuardLock&) = delete;
};

}  // namespace core
