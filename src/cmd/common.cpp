#include "cmd/common.h"

#include <fmt/format.h>

#include "cmd/messages.h"

namespace cmd {

core::Status NotAvailable(std::string_view command) {
  return core::Fail(fmt::format(msg::kNotAvailable, command));
}

std::string FirstArg(const std::vector<std::string>& args) {
  return args.empty() ? "" : args.front();
}

}  // namespace cmd
