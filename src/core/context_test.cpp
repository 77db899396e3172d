/*
 * Exercises Context through its public interface: cancellation flows down to children and never
 * up, a child's deadline is clamped to its parent's, Cancel wakes a sleeping thread and runs
 * callbacks on the canceling thread, and a CancelRegistration removes its callback when reset,
 * destroyed or replaced by a move. Each test builds its own Background root, so the tests share no
 * context state.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(root.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(grandchild.Err(), Context::kCanceled);
  // A fresh chain under the still-running root has an empty Err: canceling `child` did not reach
  // the root or its other descendants.
  EXPECT_TRUE(root.WithCancel().WithCancel().Err().empty());
  root.Cancel();
  EXPECT_TRUE(root.WithCancel().Done()) << "a child of an ended context starts ended";
}

TEST(ContextTest, DeadlineNeverLaterThanParent) {
  Context root = Context::Background();
  Context near = root.WithTimeout(50ms);
  Context far = near.WithTimeout(1h);
  // `near` ends about 50ms from now and `far` asks for 1h, so `far` takes the earlier of the two
  // and both deadlines compare equal.
  EXPECT_EQ(far.Deadline(), near.Deadline());
  EXPECT_FALSE(root.Deadline().has_value());
  // The sleep returns false after about 50ms, not 10s.
  EXPECT_FALSE(far.SleepFor(10s)) << "the sleep ends at the deadline";
  EXPECT_EQ(far.Err(), Context::kDeadlineExceeded);
  // Remaining is clamped at zero once the deadline has passed rather than going negative.
  EXPECT_EQ(far.Remaining(), Context::Clock::duration::zero());
}

TEST(ContextTest, CancelWakesSleepersAndRunsCallbacks) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  std::atomic<int> calls{0};
  const CancelRegistration kept = child.OnCancel([&] { ++calls; });  // removed after it ran: harmless
  CancelRegistration removed = child.OnCancel([&] { calls += 100; });
  removed.Reset();
  std::thread canceler([&] {
    std::this_thread::sleep_for(20ms);
    root.Cancel();
  });
  // The cancel reaches `child` through its parent root, wakes this sleep and runs only the kept
  // callback, so `calls` ends at 1, not 101.
  EXPECT_FALSE(child.SleepFor(1h));
  canceler.join();
  EXPECT_EQ(calls.load(), 1);
  const CancelRegistration late = child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2) << "registering on an ended context runs at once";
  EXPECT_TRUE(Context::Background().SleepFor(1ms));
}

TEST(ContextTest, ACallbackMayRemoveItself) {
  Context ctx = Context::Background();
  std::atomic<bool> ran{false};
  CancelRegistration registration;
  registration = ctx.OnCancel([&] {
    registration.Reset();  // would wait for itself forever
    ran = true;
  });
  // Cancel runs the callback on this other thread, and the Reset inside it must return there
  // instead of waiting for the callback to finish.
  std::thread canceler([&] { ctx.Cancel(); });
  canceler.join();
  EXPECT_TRUE(ran);
}

TEST(ContextTest, ACancelRegistrationLastsAsLongAsItsScope) {
  Context ctx = Context::Background();
  int ended = 0, kept = 0, moved = 0, reset = 0;
  {
    CancelRegistration gone = ctx.OnCancel([&] { ++ended; });
  }
  CancelRegistration live = ctx.OnCancel([&] { ++kept; });
  CancelRegistration target;
  {
    CancelRegistration source = ctx.OnCancel([&] { ++moved; });
    target = std::move(source);  // the callback now lasts as long as `target`
  }
  CancelRegistration early = ctx.OnCancel([&] { ++reset; });
  early.Reset();
  // A second Reset on an already emptied registration does nothing.
  early.Reset();
  ctx.Cancel();
  EXPECT_EQ(ended, 0) << "removed when its scope ended";
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(moved, 1) << "a moved-from registration removes nothing";
  EXPECT_EQ(reset, 0);

  int at_once = 0;
  CancelRegistration after = ctx.OnCancel([&] { ++at_once; });
  EXPECT_EQ(at_once, 1) << "registering on an ended context runs at once";
}

}  // namespace
}  // namespace core
