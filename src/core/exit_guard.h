#pragma once
// Writes that must never be torn hold the exit guard; the interrupt handler
// takes it before it ends the process, so it waits for such a write to end.

#include <mutex>

namespace core {

inline std::mutex& ExitGuard() {
  static std::mutex mu;
  return mu;
}

/// Holds the exit guard for a write that must never be torn, and holds the
/// interrupts (core/interrupts.h) off in the calling thread meanwhile:
/// before the interrupt handler is set up, they would otherwise end the
/// process at once, in the middle of the write. One that arrives meanwhile
/// takes effect when the lock is released. Any thread; not reentrant.
/// (interrupts_posix.cpp, interrupts_windows.cpp)
class ExitGuardLock {
 public:
  ExitGuardLock();
  ~ExitGuardLock();
  ExitGuardLock(const ExitGuardLock&) = delete;
  ExitGuardLock& operator=(const ExitGuardLock&) = delete;

 private:
  // What the system needs to restore once the write is done (POSIX: the
  // thread's signal mask).
  alignas(8) unsigned char saved_[128] = {};
};

}  // namespace core
