#include "cmd/search.h"

#include "cmd/messages.h"

namespace cmd {

core::Status search(const Runtime& /*runtime*/, SearchOptions& /*options*/) { return NotAvailable("search"); }

core::Status inspect(const Runtime& /*runtime*/, InspectOptions& /*options*/) { return NotAvailable("inspect"); }

std::unique_ptr<cli::Command> NewSearchCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kSearchUse,
      .aliases = {"s"},
      .short_help = msg::kSearchShort,
      .long_help = msg::kSearchLong,
      .args = cli::MinimumOneArg(msg::kRequiresName),
      .run =
          [](const cli::Invocation& invocation) {
            SearchOptions options{.Name = FirstArg(invocation.args)};
            return search(RuntimeOf(invocation), options);
          },
  });
}

std::unique_ptr<cli::Command> NewInspectCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kInspectUse,
      .aliases = {"insp", "i"},
      .short_help = msg::kInspectShort,
      .long_help = msg::kInspectLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run =
          [](const cli::Invocation& invocation) {
            InspectOptions options{.Id = FirstArg(invocation.args)};
            return inspect(RuntimeOf(invocation), options);
          },
  });
}

}  // namespace cmd
