/*
 * Tests of Terminal, run through test::Screen (whose out and err streams are read back with str())
 * or through streams built here. They check that styles follow the colour setting, that Interrupt
 * ends a live line and silences every later write, that Interrupt returns while another thread is
 * blocked inside a write, and that Print calls from several threads arrive as whole lines.
 */
#include "console/terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "support/screen.h"

namespace console {
namespace {

TEST(TerminalTest, ColourAndWidthAreTheTerminals) {
  test::Screen plain(/*color=*/false, /*width=*/40);
  EXPECT_EQ(plain.terminal.Style(Style::kRedBold, "Error"), "Error");
  EXPECT_EQ(plain.terminal.Width(), 40);
  test::Screen coloured(/*color=*/true);
  // With colour on, a style other than kPlain wraps the text in its SGR opening and the reset.
  // kPlain, or a Terminal whose colour was switched off, returns the text unchanged.
  EXPECT_EQ(coloured.terminal.Style(Style::kRedBold, "Error"), "\x1b[31;1mError\x1b[0m");
  EXPECT_EQ(coloured.terminal.Style(Style::kBrightWhiteBold, "k"), "\x1b[97;1mk\x1b[0m");
  EXPECT_EQ(coloured.terminal.Style(Style::kPlain, "x"), "x");
  coloured.terminal.DisableColor();
  EXPECT_EQ(coloured.terminal.Style(Style::kRed, "x"), "x");
}

TEST(TerminalTest, InterruptEndsTheLiveLineAndSilencesEverythingAfter) {
  test::Screen screen;
  screen.terminal.Print("Start 1/2\n");
  screen.terminal.BeginLine();
  screen.terminal.DrawLine("- Pull ...");
  // Interrupt comes while the live line is drawn, so it appends kShowCursor and "\r\n". The
  // DrawLine, EndLine, Print and PrintError calls after it add nothing.
  screen.terminal.Interrupt();
  screen.terminal.DrawLine("- Pull [OK]");
  screen.terminal.EndLine();
  screen.terminal.Print("Finish 2/2\n");
  screen.terminal.PrintError("Error\n");
  EXPECT_EQ(screen.out.str(),
            std::string("Start 1/2\n") + kEraseLine + kHideCursor + kEraseLine + "\r- Pull ..." + kShowCursor + "\r\n");
  EXPECT_EQ(screen.err.str(), "");

  test::Screen idle;
  idle.terminal.Print("done\n");
  idle.terminal.Interrupt();
  EXPECT_EQ(idle.out.str(), "done\n") << "no live line: nothing to end";
}

// A stream that nobody reads: a write blocks until the test lets it go.
class StuckBuf : public std::streambuf {
 public:
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool stuck() const { return stuck_.load(); }

 protected:
  // Marks the buffer stuck before blocking, so the test knows the writer is already inside Print
  // before it calls Interrupt.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    stuck_ = true;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return n;
  }
  int overflow(int c) override { return c; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> stuck_{false};
};

TEST(TerminalTest, InterruptDoesNotWaitForAWriterThatIsStuck) {
  StuckBuf stuck;
  std::ostream out(&stuck);
  std::ostringstream err;
  Terminal terminal(out, err, {});
  std::thread writer([&] { terminal.Print("help text that nobody reads\n"); });
  while (!stuck.stuck()) std::this_thread::yield();
  terminal.Interrupt();  // returns although the writer holds the terminal
  terminal.PrintError("Error\n");
  EXPECT_EQ(err.str(), "") << "nothing is written after the interrupt";
  // Lets the blocked write return so the writer thread can finish and be joined.
  stuck.Release();
  writer.join();
}

TEST(TerminalTest, WritersFromManyThreadsNeverInterleave) {
  test::Screen screen;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      const SafeText line = SafeText::Own(std::string(64, static_cast<char>('a' + t)) + "\n");
      for (int i = 0; i < 200; ++i) screen.terminal.Print(line);
    });
  }
  // Interrupt lands at an arbitrary point among the writes. Whatever was written before it must
  // still be whole 65-byte lines (64 letters and a line feed).
  std::thread interrupter([&] { screen.terminal.Interrupt(); });
  for (auto& writer : writers) writer.join();
  interrupter.join();
  const std::string out = screen.out.str();
  // At most 4 × 200 × 65 = 52000 bytes are written. A line cut off by the interrupt would leave a
  // size that is not a multiple of 65.
  ASSERT_EQ(out.size() % 65, 0u);
  for (std::size_t i = 0; i < out.size(); i += 65) {
    EXPECT_EQ(out.substr(i, 64), std::string(64, out[i])) << "line " << i / 65 << " is whole";
  }
}

}  // namespace
}  // namespace console
