#include "console/print_error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console/terminal.h"
#include "support/screen.h"

namespace console {
namespace {

TEST(PrintErrorTest, FormatsMessageAndHints) {
  std::string last_42;
  for (int k = 0; k < 42; ++k) last_42 += "\xef\xbf\xbd";
  struct Case {
    std::string error;
    core::Hints hints;
    std::string want;
  } cases[] = {
      {"401 invalid token", {}, "Error\n- 401 invalid token\n"},
      {"a\nb",
       {"please retry", "Keep Case and length as is "},
       "Error\n- A b\n- please retry\n- Keep Case and length as is \n"},
      {"  padded  ", {}, "Error\n- Padded\n"},
      {std::string(300, 'x'), {}, "Error\n- X" + std::string(127, 'x') + " ...\n"},
      {"100% done", {}, "Error\n- 100% done\n"},
      {"", {"hint"}, "Error\n- \n- hint\n"},
      // A peer's words lose their control sequences: clipboard, title, bell.
      {"refused\x1b]52;c;aGFja2Vk\x07\x1b]0;owned\x1b\\ by\x07 peer\r\n",
       {"try\x1b[2J again"},
       "Error\n- Refused by peer\n- try again\n"},
      // 127 ASCII bytes then a two-byte character: the cut keeps the character out whole.
      {std::string(127, 'y') + "\xc3\xa9", {}, "Error\n- Y" + std::string(126, 'y') + " ...\n"},
      // A daemon's plain-text refusal with raw 8-bit CSI, OSC and ST bytes
      // and a right-to-left override; a hint alike.
      {"conflict: \x9b"
       "2J\x9d"
       "0;owned\x9c name \xe2\x80\xae"
       "bew",
       {"rename \xe2\x81\xa7it\xe2\x81\xa9\x9b"},
       "Error\n- Conflict: \xef\xbf\xbd"
       "2J\xef\xbf\xbd"
       "0;owned\xef\xbf\xbd name <U+202E>bew\n"
       "- rename <U+2067>it<U+2069>\xef\xbf\xbd\n"},
      // The 128 bytes are counted after sanitizing, and the cut keeps U+FFFD
      // whole: 60 invalid bytes are 180 bytes, of which 42 characters fit.
      {"x" + std::string(60, '\xff'), {}, "Error\n- X" + last_42 + " ...\n"},
  };
  for (const auto& c : cases) {
    test::Screen screen;
    PrintError(screen.terminal, c.error, c.hints);
    EXPECT_EQ(screen.err.str(), c.want) << c.error;
    EXPECT_EQ(screen.out.str(), "");
  }
}

TEST(PrintErrorTest, ColoursEveryLine) {
  test::Screen screen(/*color=*/true);
  PrintError(screen.terminal, core::Fail("boom", {"Please try again"}));
  EXPECT_EQ(screen.err.str(), "\x1b[31;1mError\x1b[0m\n\x1b[31m- Boom\x1b[0m\n\x1b[31m- Please try again\x1b[0m\n");
}

}  // namespace
}  // namespace console
