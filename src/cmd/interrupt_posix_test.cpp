#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cmd/interrupt.h"
#include "core/exit_guard.h"
#include "core/interrupts.h"

namespace cmd {
namespace {

// Runs `body` in a child process and returns its wait status. The child
// reports progress to the parent through `report`, one byte per event.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      body(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    report_ = fds[0];
  }
  ~Child() { close(report_); }

  /// The next event the child reported; 0 when it ended without one.
  char NextEvent() const {
    char c = 0;
    return read(report_, &c, 1) == 1 ? c : 0;
  }
  int Wait() const {
    int status = 0;
    waitpid(pid_, &status, 0);
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

void Report(int fd, char event) { ASSERT_EQ(write(fd, &event, 1), 1); }

struct SignalCase {
  int signal;
  int exit_code;
};

class InterruptHandlerTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptHandlerTest, CancelsThenWaitsForGuardedWriteThenExits) {
  Child child([](int report) {
    const core::Context root = core::Context::Background();
    std::ostringstream out, err;
    console::Terminal terminal(out, err, {});
    auto handler = InterruptHandler::Start(root, terminal);
    if (!handler.ok() || !handler.value()->Arm().ok()) _exit(2);
    core::ExitGuard().lock();  // a configuration write in progress
    Report(report, 'r');
    // Blocks until the handler cancels the root context.
    root.SleepFor(std::chrono::hours(1));
    Report(report, 'c');  // still running: the handler waits for the guard
    core::ExitGuard().unlock();
    for (;;) pause();
  });
  ASSERT_EQ(child.NextEvent(), 'r');
  ASSERT_EQ(kill(child.pid(), GetParam().signal), 0);
  EXPECT_EQ(child.NextEvent(), 'c');
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptHandlerTest,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}));

// Before a command runs, the plain handler ends the process at once, but
// never in the middle of a guarded write.
TEST_P(InterruptHandlerTest, BeforeACommandRunsAGuardedWriteEndsFirst) {
  const int signal_number = GetParam().signal;
  Child child([signal_number](int report) {
    core::ExitOnInterrupts();
    {
      const core::ExitGuardLock guard;  // a configuration write in progress
      kill(getpid(), signal_number);
      Report(report, 'w');  // still running: the write goes on
    }
    Report(report, 'x');  // never: the signal ended the process
    _exit(0);
  });
  EXPECT_EQ(child.NextEvent(), 'w');
  EXPECT_EQ(child.NextEvent(), 0);
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
}

// Until the handler is armed a signal waits, blocked; arming acts on it.
TEST(InterruptHandlerTest, ASignalBeforeArmingIsActedOnWhenArmed) {
  Child child([](int report) {
    const core::Context root = core::Context::Background();
    std::ostringstream out, err;
    console::Terminal terminal(out, err, {});
    auto handler = InterruptHandler::Start(root, terminal);
    if (!handler.ok()) _exit(2);
    kill(getpid(), SIGINT);  // to the process, as Ctrl-C is
    Report(report, 'p');     // still running: the signal is pending
    if (!handler.value()->Arm().ok()) _exit(2);
    // Ends when the handler cancels the root context; the handler then ends
    // the process.
    root.SleepFor(std::chrono::hours(1));
    for (;;) pause();
  });
  EXPECT_EQ(child.NextEvent(), 'p');
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

TEST(InterruptHandlerTest, StopsQuietlyArmedOrNot) {
  for (const bool arm : {false, true}) {
    Child child([arm](int report) {
      {
        std::ostringstream out, err;
        console::Terminal terminal(out, err, {});
        auto handler = InterruptHandler::Start(core::Context::Background(), terminal);
        if (!handler.ok() || (arm && !handler.value()->Arm().ok())) _exit(2);
      }
      Report(report, 'd');
      _exit(0);
    });
    EXPECT_EQ(child.NextEvent(), 'd') << "armed: " << arm;
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "armed: " << arm;
  }
}

}  // namespace
}  // namespace cmd
