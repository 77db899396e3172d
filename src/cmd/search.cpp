#include "cmd/search.h"

#include "cmd/common.h"

namespace cmd {

core::Status search(const core::Context& /*ctx*/, SearchOptions& /*options*/,
                    std::ostream& /*out*/) {
  return NotAvailable("search");
}

core::Status inspect(const core::Context& /*ctx*/, InspectOptions& /*options*/,
                     std::ostream& /*out*/) {
  return NotAvailable("inspect");
}

core::Status HandleSearch(const cli::Invocation& invocation) {
  SearchOptions options;
  options.Name = FirstArg(invocation.args);
  return search(invocation.context, options, invocation.out);
}

core::Status HandleInspect(const cli::Invocation& invocation) {
  InspectOptions options;
  options.Id = FirstArg(invocation.args);
  return inspect(invocation.context, options, invocation.out);
}

}  // namespace cmd
