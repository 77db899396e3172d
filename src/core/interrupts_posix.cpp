/*
 * Gives the POSIX interrupts SIGINT and SIGTERM: first an _exit handler ends the process, then
 * InterruptWatch blocks both and reads them from a signalfd instead. Wait polls that signalfd
 * together with an eventfd Stop writes to, so either a signal or Stop wakes it. ExitGuardLock
 * blocks the same two signals on its thread while it holds the ExitGuard mutex and restores the
 * earlier mask after.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/exit_guard.h"
#include "core/fd_posix.h"
#include "core/file.h"
#include "core/interrupts.h"

namespace core {

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// 128 plus the signal number: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143. Only _exit is
// called, as a handler may call only async-signal-safe functions.
extern "C" void ExitWithSignal(int signal_number) { _exit(128 + signal_number); }

// The mask is kept as raw bytes in ExitGuardLock and copied with memcpy; the assert checks that it
// fits and needs no more than 8-byte alignment.
static_assert(sizeof(sigset_t) <= sizeof(ExitGuardLock{}) && alignof(sigset_t) <= 8,
              "ExitGuardLock keeps a signal mask");

}  // namespace

ExitGuardLock::ExitGuardLock() {
  const sigset_t signals = InterruptSignals();
  sigset_t saved;
  // Blocked before locking, so no interrupt handler runs on this thread while it holds the mutex.
  pthread_sigmask(SIG_BLOCK, &signals, &saved);
  std::memcpy(saved_, &saved, sizeof saved);
  ExitGuard().lock();
}

ExitGuardLock::~ExitGuardLock() {
  // The reverse of the constructor: the mutex is released, then a signal held back meanwhile may
  // arrive as the old mask returns.
  ExitGuard().unlock();
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void ExitOnInterrupts() {
  struct sigaction action {};
  action.sa_handler = ExitWithSignal;
  // Every other signal is blocked while the handler runs.
  sigfillset(&action.sa_mask);
  // A failing sigaction is ignored, leaving that signal its default action.
  for (const int signal_number : {SIGINT, SIGTERM}) (void)sigaction(signal_number, &action, nullptr);
}

void ExitNow(int code) { _exit(code); }

struct InterruptWatch::State {
  Fd signal_fd;
  Fd stop_fd;
};

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::Start() {
  const sigset_t signals = InterruptSignals();
  // pthread_sigmask gives its error rather than setting errno.
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    return SystemFailure("block signals", error);
  }
  // The signals must be blocked first, or they would go to their handlers instead of queueing for
  // the signalfd.
  Fd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd.valid()) {
    auto failure = SystemFailure("signalfd", errno);
    // On failure the signals are unblocked again, so they keep ending the process.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return failure;
  }
  Fd stop_fd(eventfd(0, EFD_CLOEXEC));
  if (!stop_fd.valid()) {
    auto failure = SystemFailure("eventfd", errno);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return failure;
  }
  return std::unique_ptr<InterruptWatch>(
      new InterruptWatch(std::make_unique<State>(State{std::move(signal_fd), std::move(stop_fd)})));
}

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The signals stay blocked, so one arriving after this is ignored while the
// process ends.
InterruptWatch::~InterruptWatch() = default;

std::optional<int> InterruptWatch::Wait() {
  pollfd fds[2] = {{state_->signal_fd.get(), POLLIN, 0}, {state_->stop_fd.get(), POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Stop is checked before the signal, so once Stop is called Wait gives nullopt even with a
    // signal pending.
    if ((fds[1].revents & POLLIN) != 0) return std::nullopt;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    // A short read goes back to polling rather than giving a code.
    if (read(state_->signal_fd.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    return 128 + static_cast<int>(info.ssi_signo);
  }
}

void InterruptWatch::Stop() {
  const std::uint64_t one = 1;
  // Each write adds 1 to the eventfd's counter; it is retried only when a signal interrupts it,
  // and other failures are dropped.
  while (write(state_->stop_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace core
