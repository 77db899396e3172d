#pragma once
// Writes that must never be torn hold the exit guard; the interrupt handler
// takes it before it ends the process, so it waits for such a write to end.

#include <mutex>

namespace core {

inline std::mutex& ExitGuard() {
  static std::mutex mu;
  return mu;
}

}  // namespace core
