/*
 * Tests for tasks, steps and Output lines. Each test runs them against a test::Screen whose
 * terminal writes into a captured stream. Lines reduces that stream to what a user would last see
 * on each line. The tests check counters and headers, skipping, step pacing, deadlines, strict and
 * non-strict failure, and how Line::Print cuts, sanitizes and styles keys and values.
 */
#include "console/task.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "console/terminal.h"
#include "support/screen.h"
#include "support/sync_stream.h"

namespace console {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns `piece` repeated `times` times; zero or a negative count gives an empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  while (times-- > 0) out += piece;
  return out;
}

class TaskTest : public ::testing::Test {
 protected:
  // Header lines and final step lines, without the animation frames.
  static std::vector<std::string> Lines(const std::string& out) {
    // Progress frames are drawn over one another on a single line, so only the text after the last
    // erase-and-return is kept. A trailing CR from the "\r\n" ending and the show-cursor code are
    // stripped, which leaves the final frame.
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto last = line.rfind("\x1b[2K\r");
      if (last != std::string::npos) line = line.substr(last + 5);
      const auto cursor = line.find(kShowCursor);
      if (cursor != std::string::npos) line.erase(cursor, std::string(kShowCursor).size());
      lines.push_back(line);
    }
    return lines;
  }

  // An action that succeeds at once. Its step still lasts at least the minimum step time.
  static Action Ok() {
    return [](const core::Context&, Progress&) { return core::Status(); };
  }
};

// Runs once with each factory. Only the total changes (4 or 3), and the Output section appears
// only with output.
TEST_F(TaskTest, CountersAndOutputSection) {
  for (bool with_output : {true, false}) {
    test::Screen screen;
    test::SyncStream& out = screen.out;
    const auto ctx = core::Context::Background();
    auto manager = with_output ? NewTaskManagerWithOutput(ctx, screen.terminal) : NewTaskManager(ctx, screen.terminal);
    for (const char* name : {"Download", "Initiate", "Start"}) manager->AddTask(name).AddStep("Step", Ok());
    // AddOutput is called in both runs; without an Output section these lines are dropped and
    // never printed.
    manager->AddOutput({{"CLI", "v1.0.0"}, {"User", "root"}, {"", "bare"}});
    ASSERT_TRUE(manager->Execute().ok());
    std::vector<std::string> want;
    const char* total = with_output ? "4" : "3";
    want = {std::string("Download 1/") + total, "- Step [OK]", std::string("Initiate 2/") + total, "- Step [OK]",
            std::string("Start 3/") + total,    "- Step [OK]"};
    if (with_output) {
      for (const char* l : {"Output 4/4", "- CLI v1.0.0", "  User root", "  bare"}) want.push_back(l);
    }
    EXPECT_EQ(Lines(out.str()), want) << with_output;
  }
}

TEST_F(TaskTest, SkippedTaskIsAnnouncedPausedAndNotRun) {
  test::Screen screen;
  test::SyncStream& out = screen.out;
  auto manager = NewTaskManager(core::Context::Background(), screen.terminal);
  bool ran = false;
  // The skipped task's step would set `ran`. Since a skipped task runs no steps, it stays false.
  manager->AddTaskWithOptions("Download", {.Skipped = true}).AddStep("Pull", [&](const core::Context&, Progress&) {
    ran = true;
    return core::Status();
  });
  manager->AddTask("Start").AddStep("Run", Ok());
  const auto start = Clock::now();
  ASSERT_TRUE(manager->Execute().ok());
  EXPECT_FALSE(ran);
  // Default pacing gives a 275 ms skipped pause plus a 275 ms minimum step for "Run"; each is
  // checked as 270 ms to allow for timer slack.
  EXPECT_GE(Clock::now() - start, 2 * 270ms) << "skipped pause plus the shortest step";
  const auto lines = Lines(out.str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Download 1/2 [SKIPPED]");
  EXPECT_EQ(lines[1], "Start 2/2");
}

// With default pacing, an action that returns at once still keeps its step on screen for about 275
// ms.
TEST_F(TaskTest, StepsAreShownAtLeastTheMinimumAndSlowStepsAreNotDelayed) {
  test::Screen screen;
  Task task("T", {}, core::Context::Background());
  task.AddStep("Fast", Ok());
  auto start = Clock::now();
  ASSERT_TRUE(task.Execute(screen.terminal, {}).ok());
  EXPECT_GE(Clock::now() - start, 270ms);

  // What comes after an action is judged from the moment it returned: how
  // long a loaded machine takes to start it, or oversleeps, says nothing.
  Clock::time_point returned;
  Task slow("T", {}, core::Context::Background());
  slow.AddStep("Slow", [&](const core::Context&, Progress&) {
    std::this_thread::sleep_for(400ms);
    returned = Clock::now();
    return core::Status();
  });
  start = Clock::now();
  ASSERT_TRUE(slow.Execute(screen.terminal, {}).ok());
  // A 400 ms action exceeds the 275 ms minimum, so nothing is added once it returns.
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_LT(Clock::now() - returned, 275ms) << "no extra minimum added after a slow action";

  Task quick("T", {}, core::Context::Background());
  quick.AddStep("Fast", [&](const core::Context&, Progress&) {
    returned = Clock::now();
    return core::Status();
  });
  // With a zero minimum there is no pause at all, which shows the wait comes only from the pacing.
  ASSERT_TRUE(quick.Execute(screen.terminal, {.minimum_step = 0ms}).ok());
  EXPECT_LT(Clock::now() - returned, 270ms) << "the minimum comes from the pacing";
}

TEST_F(TaskTest, TimeoutAboveHalfASecondGivesADeadline) {
  test::Screen screen;
  // Checks both sides of the 500 ms bound and the 0 ms default.
  for (auto [timeout, want_deadline] : {std::pair{500ms, false}, std::pair{501ms, true}, std::pair{0ms, false}}) {
    Task task("T", {}, core::Context::Background());
    bool had_deadline = false;
    task.AddStep("S",
                 [&](const core::Context& ctx, Progress&) {
                   had_deadline = ctx.Deadline().has_value();
                   return core::Status();
                 })
        .Context.Timeout = timeout;
    ASSERT_TRUE(task.Execute(screen.terminal, {}).ok());
    EXPECT_EQ(had_deadline, want_deadline) << timeout.count();
  }
}

// A 600 ms timeout is above the bound, so the step runs under a deadline that falls within the
// action's 10 s sleep. The action returns ctx.Err(), and the step passes that status back
// unchanged.
TEST_F(TaskTest, ExpiredDeadlineReachesTheAction) {
  test::Screen screen;
  Task task("T", {}, core::Context::Background());
  task.AddStep("Wait",
               [](const core::Context& ctx, Progress&) {
                 ctx.SleepFor(10s);
                 return core::Fail(ctx.Err());
               })
      .Context.Timeout = 600ms;
  const core::Status status = task.Execute(screen.terminal, {});
  EXPECT_EQ(status.error(), "context deadline exceeded");
}

// A failing middle step: strictly, it stops its task and the whole run with error and hints
// intact; with NoStrict, the third step and the next task still run.
TEST_F(TaskTest, StrictFailureStopsEverythingNoStrictGoesOn) {
  for (bool no_strict : {false, true}) {
    test::Screen screen;
    test::SyncStream& out = screen.out;
    auto manager = NewTaskManagerWithOutput(core::Context::Background(), screen.terminal);
    int third_ran = 0, next_task_ran = 0;
    auto& task = manager->AddTaskWithOptions("Stop", {.NoStrict = no_strict});
    task.AddStep("One", Ok());
    task.AddStep("Two", [](const core::Context&, Progress&) { return core::Fail("refused", {"Please try again"}); });
    task.AddStep("Three", [&](const core::Context&, Progress&) {
      ++third_ran;
      return core::Status();
    });
    manager->AddTask("Finish").AddStep("Config", [&](const core::Context&, Progress&) {
      ++next_task_ran;
      return core::Status();
    });
    const core::Status status = manager->Execute();
    const auto lines = Lines(out.str());
    if (no_strict) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(third_ran, 1);
      EXPECT_EQ(next_task_ran, 1);
      // Two tasks plus the Output section make 3. No lines were added, so the header is the last
      // line printed.
      EXPECT_EQ(lines.back(), "Output 3/3");
    } else {
      EXPECT_EQ(status.error(), "refused");
      EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
      EXPECT_EQ(third_ran, 0);
      EXPECT_EQ(next_task_ran, 0);
      // A strict failure never reaches the Output section, so the failed step's line is the last
      // line.
      EXPECT_EQ(lines.back(), "- Two [FAILED]");
    }
  }
}

// Widths and cut lengths are traced in the key-length-plus-8 rule of Line::Print. With an empty
// key at width 20, up to 20-0-8 = 12 bytes remain, and a multi-byte character that would cross
// byte 12 is left out. "x" plus ten raw CSI bytes is 31 bytes; "x" plus three U+FFFD is 10 bytes,
// and a fourth would reach 13. Two bidirectional controls are 16 bytes, not above 20, so they are
// not cut. "abcd" plus three of them is 28 bytes and is cut to exactly 12.
TEST_F(TaskTest, LinePrintShortensToTheWidth) {
  struct Case {
    int width;
    LineProperty property;
    std::string want;
  } cases[] = {
      {40, {"Directory", std::string(60, 'v')}, "- Directory " + std::string(23, 'v') + " ...\n"},
      {17, {"Directory", std::string(60, 'v')}, "- Directory " + std::string(60, 'v') + "\n"},
      {80, {"Key", "a\nb"}, "- Key a b\n"},
      {80, {"", "bare"}, "-  bare\n"},
      // 'é' straddles the cut at 12 bytes: it is left out whole.
      {20, {"", std::string(11, 'x') + "\xc3\xa9" + std::string(20, 'y')}, "-  " + std::string(11, 'x') + " ...\n"},
      // The width is measured after sanitizing: 10 invalid bytes are 30
      // bytes of U+FFFD, cut to the 12 that fit, four whole characters.
      {20, {"", std::string(10, '\xff')}, "-  " + Repeat("\xef\xbf\xbd", 4) + " ...\n"},
      {20, {"", "x" + std::string(10, '\x9b')}, "-  x" + Repeat("\xef\xbf\xbd", 3) + " ...\n"},
      // A bidirectional control (3 bytes) is shown as 8.
      {20, {"", "\xe2\x80\xae\xe2\x80\xae"}, "-  <U+202E><U+202E>\n"},
      {20, {"", "abcd" + Repeat("\xe2\x80\xae", 3)}, "-  abcd<U+202E> ...\n"},
  };
  for (const auto& c : cases) {
    // Colour is off here, so the lengths in the cases count no escape bytes.
    test::Screen screen(/*color=*/false, c.width);
    Line{{c.property}}.Print(screen.terminal);
    EXPECT_EQ(screen.out.str(), c.want) << c.width;
  }
}

TEST_F(TaskTest, LineSanitizesKeyAndValueThenStylesTheValueInsideTheOuterColour) {
  test::Screen screen(/*color=*/true);
  Line{{{"U\x1b]0;owned\x07RL", "http://x\x1b]52;c;aGFja2Vk\x07\x1b[2J", Style::kBrightGreen}}}.Print(screen.terminal);
  // The OSC inside the key is removed and "URL" remains. The value's OSC and CSI are removed too.
  // The value then sits in green inside the outer bright white, so two resets follow it.
  EXPECT_EQ(screen.out.str(), "\x1b[97m- \x1b[0m\x1b[97;1mURL\x1b[0m \x1b[97m\x1b[92mhttp://x\x1b[0m\x1b[0m\n");

  // Raw 8-bit CSI and OSC bytes and a right-to-left override, in a key and
  // in a value of a later property.
  test::Screen raw(/*color=*/true);
  // The second property starts with two spaces. Its raw 8-bit bytes become U+FFFD, and what they
  // would introduce remains as plain text.
  Line{{{"Name", "web"},
        {"Im\x9b"
         "2Jage",
         "a\x9d"
         "0;t\x9c\xe2\x80\xae"
         "fdp.exe"}}}
      .Print(raw.terminal);
  EXPECT_EQ(raw.out.str(),
            "\x1b[97m- \x1b[0m\x1b[97;1mName\x1b[0m \x1b[97mweb\x1b[0m\n"
            "\x1b[97m  \x1b[0m\x1b[97;1mIm\xef\xbf\xbd"
            "2Jage\x1b[0m \x1b[97ma\xef\xbf\xbd"
            "0;t\xef\xbf\xbd<U+202E>fdp.exe\x1b[0m\n");

  // The width counts the style's bytes, and the cut keeps its sequence whole.
  test::Screen narrow(/*color=*/true, /*width=*/30);
  // Width 30 with key "URL" leaves 30-3-8 = 19 bytes of the styled value: the 5-byte green code
  // and 14 u. The value's own reset is cut off, so only the outer reset follows " ...".
  Line{{{"URL", std::string(40, 'u'), Style::kBrightGreen}}}.Print(narrow.terminal);
  EXPECT_EQ(narrow.out.str(),
            "\x1b[97m- \x1b[0m\x1b[97;1mURL\x1b[0m \x1b[97m\x1b[92m" + std::string(14, 'u') + " ...\x1b[0m\n");
}

// With no tasks and no Output section, Execute prints nothing at all, not even a counter.
TEST_F(TaskTest, OutputWithoutSectionIsDropped) {
  test::Screen screen;
  test::SyncStream& out = screen.out;
  auto manager = NewTaskManager(core::Context::Background(), screen.terminal);
  manager->AddOutput({{"Key", "value"}});
  EXPECT_TRUE(manager->Output.empty());
  ASSERT_TRUE(manager->Execute().ok());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace console
