#pragma once
// A terminal whose output the test reads: standard output and standard error
// go to in-memory streams that several threads may write.

#include "console/terminal.h"
#include "support/sync_stream.h"

namespace test {

struct Screen {
  explicit Screen(bool color = false, int width = 80) : terminal(out, err, {.color = color, .width = width}) {}
  SyncStream out;
  SyncStream err;
  console::Terminal terminal;
};

}  // namespace test
