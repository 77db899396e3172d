#include "cmd/update.h"

#include "cmd/common.h"

namespace cmd {

core::Status update(const core::Context& /*ctx*/, std::ostream& /*out*/) {
  return NotAvailable("update");
}

core::Status HandleUpdate(const cli::Invocation& invocation) {
  return update(invocation.context, invocation.out);
}

}  // namespace cmd
