/*
 * Implements InterruptHandler. Start opens the signal watch. Arm starts the thread that blocks in
 * Wait. The destructor stops the watch so that the thread returns and can be joined.
 */
#include "cmd/interrupt.h"

#include <mutex>
#include <string>
#include <system_error>

#include "core/exit_guard.h"
#include "core/file.h"

namespace cmd {

core::Result<std::unique_ptr<InterruptHandler>> InterruptHandler::Start(core::Context root,
                                                                        console::Terminal& terminal) {
  core::Result<std::unique_ptr<core::InterruptWatch>> watch = core::InterruptWatch::Start();
  // When the watch cannot start, no handler is created and the watch's failure is passed on.
  if (!watch.ok()) return watch.failure();
  return std::unique_ptr<InterruptHandler>(new InterruptHandler(std::move(root), terminal, std::move(watch).value()));
}

core::Status InterruptHandler::Arm() {
  // A second Arm returns early; assigning to a joinable std::thread would call std::terminate.
  if (thread_.joinable()) return {};
  try {
    thread_ = std::thread([this] { Wait(); });
  } catch (const std::system_error& e) {
    // std::thread reports a failed start as std::system_error, and its error code becomes the
    // failure.
    return core::SystemFailure("start the interrupt thread", e.code().value());
  }
  return {};
}

InterruptHandler::InterruptHandler(core::Context root, console::Terminal& terminal,
                                   std::unique_ptr<core::InterruptWatch> watch)
    : root_(std::move(root)), terminal_(terminal), watch_(std::move(watch)) {}

InterruptHandler::~InterruptHandler() {
  // Only an armed handler has a thread. Stop makes the watch's Wait return without a signal code,
  // which lets the join finish.
  if (thread_.joinable()) {
    watch_->Stop();
    thread_.join();
  }
}

void InterruptHandler::Wait() {
  const std::optional<int> code = watch_->Wait();
  // No code means the watch was stopped by the destructor, so the thread ends without touching the
  // process.
  if (!code) return;
  // Cancelling first wakes work that is blocked on the context, while the guard below still waits
  // for a write in progress.
  root_.Cancel();
  // Never released: the process ends while holding it, so no write that
  // starts after this point can be torn.
  core::ExitGuard().lock();
  terminal_.Interrupt();
  core::ExitNow(*code);
}

}  // namespace cmd
