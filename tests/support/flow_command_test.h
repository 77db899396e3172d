#pragma once
// What a test of a flow platform command (login, logout, search, inspect,
// compose) run in the test's process starts from: the flow machine, a
// screen, and the runtime of a command on them.

#include <gtest/gtest.h>

#include "cmd/common.h"
#include "core/context.h"
#include "support/flow_world.h"
#include "support/screen.h"

namespace test {

class FlowCommandTest : public ::testing::Test {
 protected:
  using World = FlowWorld;

  explicit FlowCommandTest(bool color = false) : screen_(color) {}

  /// A command's runtime on this machine and screen, under `ctx`. Steps are
  /// not held on screen: these tests check what the steps do.
  [[nodiscard]] cmd::Runtime RuntimeWith(const core::Context& ctx = core::Context::Background()) {
    return cmd::Runtime{ctx, screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}};
  }

  FlowWorld world_;
  Screen screen_;
};

}  // namespace test
