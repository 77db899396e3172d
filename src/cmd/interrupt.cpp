#include "cmd/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "core/exit_guard.h"
#include "core/file.h"

namespace cmd {

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

extern "C" void ExitWithSignal(int signal_number) { _exit(128 + signal_number); }

}  // namespace

void ExitOnSignals() {
  struct sigaction action {};
  action.sa_handler = ExitWithSignal;
  sigfillset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM}) (void)sigaction(signal_number, &action, nullptr);
}

core::Result<std::unique_ptr<InterruptHandler>> InterruptHandler::Start(core::Context root,
                                                                        console::Terminal& terminal) {
  const sigset_t signals = InterruptSignals();
  // pthread_sigmask gives its error rather than setting errno.
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    return core::SystemFailure("block signals", error);
  }
  core::Fd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd.valid()) {
    auto failure = core::SystemFailure("signalfd", errno);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return failure;
  }
  core::Fd stop_fd(eventfd(0, EFD_CLOEXEC));
  if (!stop_fd.valid()) {
    auto failure = core::SystemFailure("eventfd", errno);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return failure;
  }
  return std::unique_ptr<InterruptHandler>(
      new InterruptHandler(std::move(root), terminal, std::move(signal_fd), std::move(stop_fd)));
}

core::Status InterruptHandler::Arm() {
  if (thread_.joinable()) return {};
  try {
    thread_ = std::thread([this] { Wait(); });
  } catch (const std::system_error& e) {
    return core::SystemFailure("start the interrupt thread", e.code().value());
  }
  return {};
}

InterruptHandler::InterruptHandler(core::Context root, console::Terminal& terminal, core::Fd signal_fd,
                                   core::Fd stop_fd)
    : root_(std::move(root)), terminal_(terminal), signal_fd_(std::move(signal_fd)), stop_fd_(std::move(stop_fd)) {}

InterruptHandler::~InterruptHandler() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (write(stop_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void InterruptHandler::Wait() {
  pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (read(signal_fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal_number = static_cast<int>(info.ssi_signo);
    root_.Cancel();
    // Never released: the process ends while holding it, so no write that
    // starts after this point can be torn.
    core::ExitGuard().lock();
    terminal_.Interrupt();
    _exit(128 + signal_number);
  }
}

}  // namespace cmd
