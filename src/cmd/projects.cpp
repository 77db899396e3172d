#include "cmd/projects.h"

#include "cmd/common.h"
#include "cmd/messages.h"

namespace cmd {

core::Status listOfProjects(const core::Context& /*ctx*/, ProjectsOptions& /*options*/,
                            std::ostream& /*out*/) {
  return NotAvailable("projects");
}

core::Status startProject(const core::Context& /*ctx*/, StartProjectOptions& /*options*/,
                          std::ostream& /*out*/) {
  return NotAvailable("projects start");
}

core::Status stopProject(const core::Context& /*ctx*/, StopProjectOptions& /*options*/,
                         std::ostream& /*out*/) {
  return NotAvailable("projects stop");
}

core::Status terminateProject(const core::Context& /*ctx*/, TerminateProjectOptions& /*options*/,
                              std::ostream& /*out*/) {
  return NotAvailable("projects terminate");
}

core::Status HandleProjects(const cli::Invocation& invocation) {
  ProjectsOptions options;
  options.All = invocation.command.GetBool(msg::kAllFlag);
  return listOfProjects(invocation.context, options, invocation.out);
}

core::Status HandleStartProject(const cli::Invocation& invocation) {
  StartProjectOptions options;
  options.Name = FirstArg(invocation.args);
  return startProject(invocation.context, options, invocation.out);
}

core::Status HandleStopProject(const cli::Invocation& invocation) {
  StopProjectOptions options;
  options.Name = FirstArg(invocation.args);
  return stopProject(invocation.context, options, invocation.out);
}

core::Status HandleTerminateProject(const cli::Invocation& invocation) {
  TerminateProjectOptions options;
  options.Names = invocation.args;
  return terminateProject(invocation.context, options, invocation.out);
}

}  // namespace cmd
