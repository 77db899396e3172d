#include "cmd/update.h"

#include "cmd/messages.h"

namespace cmd {

core::Status update(const Runtime& /*runtime*/) { return NotAvailable("update"); }

std::unique_ptr<cli::Command> NewUpdateCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kUpdateUse,
      .short_help = msg::kUpdateShort,
      .long_help = msg::kUpdateLong,
      .args = cli::NoArgs(),
      .run = [](const cli::Invocation& invocation) { return update(RuntimeOf(invocation)); },
  });
}

}  // namespace cmd
