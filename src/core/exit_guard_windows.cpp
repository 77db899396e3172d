#include "core/exit_guard.h"

namespace core {

// No signal ends a Windows process in the middle of the write: a console
// interrupt runs its handler in a thread of its own, which waits here.
ExitGuardLock::ExitGuardLock() { ExitGuard().lock(); }

ExitGuardLock::~ExitGuardLock() { ExitGuard().unlock(); }

}  // namespace core
