/*
 * Tests the progress line byte by byte on a recorded screen. They cover message cleaning and
 * framing, the first and final lines, the dot cycle of the animation, custom labels, sanitizing of
 * peer messages and concurrent message setters. Drawings splits the output at each
 * erase-and-return so that frames can be compared one by one, and WaitFor polls until enough
 * frames have appeared.
 */
#include "console/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "console/terminal.h"
#include "support/screen.h"
#include "support/sync_stream.h"

namespace console {
namespace {

using namespace std::chrono_literals;

class ColorOff : public ::testing::Test {
 protected:
};
using ProgressTest = ColorOff;

// Splits a recorded line into the texts drawn after each "ESC[2K\r".
std::vector<std::string> Drawings(const std::string& out) {
  std::vector<std::string> drawings;
  const std::string marker = std::string(kEraseLine) + "\r";
  std::size_t pos = out.find(marker);
  while (pos != std::string::npos) {
    const std::size_t begin = pos + marker.size();
    // Each drawing ends where the next erase begins; the last one runs to the end of the output,
    // so it also holds End's cursor show and line break.
    const std::size_t next = out.find(kEraseLine, begin);
    drawings.push_back(out.substr(begin, next == std::string::npos ? std::string::npos : next - begin));
    pos = out.find(marker, begin);
  }
  return drawings;
}

// Polls every 5 ms until `done` holds or `limit` passes, returning false on timeout so the test
// fails instead of hanging.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(CleanMessageTest, ShapesMessages) {
  // 200 bytes in all, so only the 128 'b' at the end are kept.
  const std::string long_text = std::string(72, 'a') + std::string(128, 'b');
  std::string last_42;
  // 42 copies of U+FFFD are 126 bytes, the most that fit in 128 without splitting one.
  for (int k = 0; k < 42; ++k) last_42 += "\xef\xbf\xbd";
  struct Case {
    std::string in, want;
  } cases[] = {
      {long_text, "... " + std::string(128, 'b')},
      {std::string(128, 'x'), std::string(128, 'x')},
      {"\x1b[1;32mgreen\x1b[0m\nnext\x1b[K line", "green next line"},
      // A sequence is removed whole, up to its final byte (here "n").
      {"\x1b[12 not a sequence", "ot a sequence"},
      {"up\x1b]52;c;aGFja2Vk\x07\x1b]0;owned\x1b\\ and\x07 away\r\n", "up and away "},
      {"   ", "   "},
      // A cut never lands inside a character: 'é' is two bytes.
      {"x" + std::string(64, 'a') + std::string("\xc3\xa9") + std::string(63, 'b'),
       "... " + std::string(63, 'a') + "\xc3\xa9" + std::string(63, 'b')},
      // Raw 8-bit CSI and OSC bytes are shown as U+FFFD; a right-to-left
      // override by its code point.
      {"layer \x9b"
       "2J\x9d"
       "0;t\x9c 50% \xe2\x80\xae"
       "fdp",
       "layer \xef\xbf\xbd"
       "2J\xef\xbf\xbd"
       "0;t\xef\xbf\xbd 50% <U+202E>fdp"},
      // The 128 bytes are counted after sanitizing, and the cut keeps
      // U+FFFD whole: 100 invalid bytes are 300 bytes, of which the last 42
      // characters (126 bytes) fit.
      {std::string(100, '\xff'), "... " + last_42},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanMessage(c.in), c.want) << c.in;
  // 64 'a', 'é' and 63 'b' make 129 bytes, one over the limit, so the result is cut and begins
  // with "... ".
  EXPECT_EQ(CleanMessage(std::string(64, 'a') + "\xc3\xa9" + std::string(63, 'b')).substr(0, 4), "... ");
}

TEST(CleanMessageTest, FrameMessageTrimsAndWraps) {
  EXPECT_EQ(FrameMessage(""), "");
  EXPECT_EQ(FrameMessage("   "), "() ");
  EXPECT_EQ(FrameMessage("  Downloading 25.00% "), "(Downloading 25.00%) ");
}

TEST_F(ProgressTest, SuccessfulStepWritesExactBytes) {
  test::Screen screen;
  test::SyncStream& out = screen.out;
  auto progress = NewProgress("Config", screen.terminal);
  progress->Start();
  progress->Ok();
  progress->End();
  const std::string s = out.str();
  // The expected bytes show Start's BeginLine (erase and hide cursor), then the first frame's
  // erase, carriage return and label with no dots.
  const std::string head = std::string(kEraseLine) + kHideCursor + kEraseLine + "\r- Config ";
  ASSERT_EQ(s.substr(0, head.size()), head);
  // The last drawing is the final label, followed by End's cursor show and CR LF.
  const std::string tail = std::string(kEraseLine) + "\r- Config [OK]" + kShowCursor + "\r\n";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  // With colour off, no foreground colour sequence may appear at all.
  EXPECT_EQ(s.find("\x1b[3"), std::string::npos) << "no colour when colour is off";
}

TEST_F(ProgressTest, FramesCycleDotsAndShowTheMessage) {
  test::Screen screen;
  test::SyncStream& out = screen.out;
  auto progress = NewProgress("Pull", screen.terminal);
  progress->Start();
  // Six drawings are Start's frame plus five animated ones, enough to see the dot count wrap back
  // to none.
  ASSERT_TRUE(WaitFor([&] { return Drawings(out.str()).size() >= 6; }));
  progress->SetMessage("half");
  const std::size_t before = Drawings(out.str()).size();
  // Waiting for two more frames makes sure at least one frame is drawn after the message was set.
  ASSERT_TRUE(WaitFor([&] { return Drawings(out.str()).size() >= before + 2; }));
  progress->Failed();
  progress->End();

  const auto drawings = Drawings(out.str());
  const char* cycle[] = {"", ".", "..", "...", "", ".", ".."};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(drawings[i], std::string("- Pull ") + cycle[i]) << i;
  // The drawing before the final label is a frame drawn after SetMessage, so it carries the framed
  // message.
  EXPECT_NE(drawings[drawings.size() - 2].find("- Pull (half) "), std::string::npos);
  EXPECT_EQ(drawings.back(), std::string("- Pull [FAILED]") + kShowCursor + "\r\n");
}

TEST_F(ProgressTest, OkTwiceDoesNotBlockAndCustomLabelIsUsed) {
  test::Screen screen(/*color=*/true);
  test::SyncStream& out = screen.out;
  auto progress = NewProgress("Save", screen.terminal);
  EXPECT_EQ(progress->options().OkLabel, "[OK]");
  EXPECT_EQ(progress->options().FailedLabel, "[FAILED]");
  progress->Start();
  // The label is changed after Start, and the final line must use the new one.
  progress->SetOkLabel("(/tmp/flow.yaml) [OK]");
  progress->Ok();
  progress->Ok();
  progress->End();
  const std::string final_line = "\x1b[32m- Save (/tmp/flow.yaml) [OK]\x1b[0m";
  const std::string s = out.str();
  const auto first = s.find(final_line);
  ASSERT_NE(first, std::string::npos);
  // A second match after the first shows that the second Ok drew the line again instead of
  // blocking.
  EXPECT_NE(s.find(final_line, first + 1), std::string::npos) << "drawn twice";
  // Start's first frame is cyan and has no dots.
  EXPECT_NE(s.find("\x1b[36m- Save \x1b[0m"), std::string::npos) << "cyan frames";
}

TEST_F(ProgressTest, APeersMessageIsDrawnWithoutItsSequencesInTheStepsColour) {
  test::Screen screen(/*color=*/true);
  test::SyncStream& out = screen.out;
  auto progress = NewProgress("Pull", screen.terminal);
  progress->Start();
  // A container's log line with a raw 8-bit CSI and OSC and a
  // right-to-left override.
  progress->SetMessage(
      "\x1b]52;c;aGFja2Vk\x07\x1b]0;owned\x1b\\layer\x07 2/3 \x9b"
      "2J\x9d"
      "0;t\x9c \xe2\x80\xae"
      "fdp");
  // What the frame shows after Sanitize, in parentheses; the OSC strings and BEL are gone, and the
  // raw bytes and the override are replaced.
  const std::string shown =
      "(layer 2/3 \xef\xbf\xbd"
      "2J\xef\xbf\xbd"
      "0;t\xef\xbf\xbd <U+202E>fdp)";
  ASSERT_TRUE(WaitFor([&] { return out.str().find(shown) != std::string::npos; }));
  progress->Failed();
  progress->End();
  const std::string s = out.str();
  // The colour sequence sits directly before the sanitized text, so the styling was added after
  // sanitizing.
  EXPECT_NE(s.find("\x1b[36m- Pull " + shown + " "), std::string::npos) << "styled after sanitizing";
  EXPECT_EQ(s.find("\x1b]"), std::string::npos);
  EXPECT_EQ(s.find('\x07'), std::string::npos);
  EXPECT_EQ(s.find_first_of("\x9b\x9c\x9d"), std::string::npos);
  EXPECT_EQ(s.find("\xe2\x80\xae"), std::string::npos);
}

TEST_F(ProgressTest, MessageSettersFromOtherThreadsNeverRaceTheFrames) {
  test::Screen screen;
  test::SyncStream& out = screen.out;
  auto progress = NewProgress("Busy", screen.terminal);
  progress->Start();
  std::atomic<bool> stop{false};
  std::vector<std::jthread> setters;
  // Four threads call SetMessage in tight loops while frames are drawn, to exercise the message
  // lock against the animation.
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) progress->SetMessage("setter " + std::to_string(t) + " " + std::to_string(i));
    });
  }
  ASSERT_TRUE(WaitFor([&] { return Drawings(out.str()).size() >= 3; }));
  stop = true;
  // Destroying the jthreads joins them, so no setter is running when Ok draws the final line.
  setters.clear();
  progress->Ok();
  progress->End();
  const auto drawings = Drawings(out.str());
  // No frame follows the final line, even with setters active until just before.
  EXPECT_EQ(drawings.back(), std::string("- Busy [OK]") + kShowCursor + "\r\n");
}

}  // namespace
}  // namespace console
