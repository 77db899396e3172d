#include "cmd/root.h"

#include "cmd/compose.h"
#include "cmd/down.h"
#include "cmd/info.h"
#include "cmd/login.h"
#include "cmd/messages.h"
#include "cmd/projects.h"
#include "cmd/run.h"
#include "cmd/search.h"
#include "cmd/session.h"
#include "cmd/up.h"
#include "cmd/update.h"
#include "config/config.h"
#include "console/print_error.h"
#include "console/terminal.h"

namespace cmd {

namespace {

using cli::ArgCompletion;
using cli::Command;
using cli::CommandSpec;

// Turns colours off for the rest of the process when the command about to
// run has --no-color set. Runs after the argument rule, so an argument error
// is still printed in colour.
void DisableColorOnRequest(const Command& command) {
  const cli::Flag* flag = command.FindFlag(msg::kNoColorFlag);
  if (flag == nullptr || flag->kind() != cli::FlagKind::kBool) return;
  if (flag->bool_value()) console::SetColorEnabled(false);
}

std::unique_ptr<Command> NewInfoCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kInfoUse,
      .aliases = {"inf"},
      .short_help = msg::kInfoShort,
      .long_help = msg::kInfoLong,
      .args = cli::NoArgs(),
      .run = HandleInfo,
  });
}

std::unique_ptr<Command> NewUpCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kUpUse,
      .short_help = msg::kUpShort,
      .long_help = msg::kUpLong,
      .args = cli::NoArgs(),
      .run = HandleUp,
  });
  const UpOptions defaults;
  cli::FlagSet& flags = command->Flags();
  flags.AddText(msg::kVolumeFlag, 'v', defaults.Volume, msg::kVolumeUsage).MarkDirectoryName();
  flags.AddText(msg::kSecretFlag, 's', defaults.Secret, msg::kSecretUsage);
  flags.AddText(msg::kExtensionsFlag, 'e', defaults.Extensions, msg::kExtensionsUsage);
  flags.AddBool(msg::kNoDownloadFlag, 'N', defaults.NoDownload, msg::kNoDownloadUsage);
  flags.AddText(msg::kComputeUnitFlag, 0, defaults.ComputeUnit, msg::kComputeUnitUsage);
  flags.AddText(msg::kComputeUnitProtocolFlag, 0, defaults.ComputeUnitProtocol,
                msg::kComputeUnitProtocolUsage);
  flags.AddText(msg::kComputeUnitIpFlag, 0, defaults.ComputeUnitIp, msg::kComputeUnitIpUsage);
  return command;
}

std::unique_ptr<Command> NewDownCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kDownUse,
      .short_help = msg::kDownShort,
      .long_help = msg::kDownLong,
      .args = cli::NoArgs(),
      .run = HandleDown,
  });
  command->Flags().AddBool(msg::kNoStrictFlag, 'N', DownOptions{}.NoStrict, msg::kNoStrictUsage);
  return command;
}

std::unique_ptr<Command> NewLoginCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kLoginUse,
      .short_help = msg::kLoginShort,
      .long_help = msg::kLoginLong,
      .args = cli::NoArgs(),
      .run = HandleLogin,
  });
  const LoginOptions defaults;
  cli::FlagSet& flags = command->Flags();
  flags.AddText(msg::kNamespaceFlag, 'n', defaults.Namespace, msg::kNamespaceUsage);
  flags.AddText(msg::kEmailFlag, 'e', defaults.Email, msg::kEmailUsage).MarkRequired();
  flags.AddText(msg::kPasswordFlag, 'p', defaults.Password, msg::kPasswordUsage).MarkRequired();
  return command;
}

std::unique_ptr<Command> NewSearchCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kSearchUse,
      .aliases = {"s"},
      .short_help = msg::kSearchShort,
      .long_help = msg::kSearchLong,
      .args = cli::MinimumOneArg(msg::kRequiresName),
      .run = HandleSearch,
  });
}

std::unique_ptr<Command> NewInspectCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kInspectUse,
      .aliases = {"insp", "i"},
      .short_help = msg::kInspectShort,
      .long_help = msg::kInspectLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run = HandleInspect,
  });
}

std::unique_ptr<Command> NewComposeCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kComposeUse,
      .aliases = {"comp", "c"},
      .short_help = msg::kComposeShort,
      .long_help = msg::kComposeLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run = HandleCompose,
      .arg_completion = ArgCompletion::kFilesAfterFirst,
  });
  command->Flags().AddTextList(msg::kVariableFlag, 'v', {}, msg::kVariableUsage);
  return command;
}

std::unique_ptr<Command> NewRunCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kRunUse,
      .aliases = {"r"},
      .short_help = msg::kRunShort,
      .long_help = msg::kRunLong,
      .args = cli::MinimumOneArg(msg::kRequiresFlowPath),
      .run = HandleRun,
      .arg_completion = ArgCompletion::kFiles,
  });
  const RunOptions defaults;
  command->Flags().AddText(msg::kProfileFlag, 'p', defaults.Profile, msg::kProfileUsage);
  command->Flags().AddBool(msg::kNoStartFlag, 'N', defaults.NoStart, msg::kNoStartUsage);
  return command;
}

std::unique_ptr<Command> NewProjectsCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kProjectsUse,
      .aliases = {"project", "prj", "p"},
      .short_help = msg::kProjectsShort,
      .long_help = msg::kProjectsLong,
      .args = cli::NoArgs(),
      .run = HandleProjects,
  });
  command->Flags().AddBool(msg::kAllFlag, 'a', ProjectsOptions{}.All, msg::kAllUsage);
  command->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = msg::kStartUse,
      .short_help = msg::kStartShort,
      .long_help = msg::kStartLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run = HandleStartProject,
  }));
  command->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = msg::kStopUse,
      .short_help = msg::kStopShort,
      .long_help = msg::kStopLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectName),
      .run = HandleStopProject,
  }));
  command->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = msg::kTerminateUse,
      .aliases = {"remove", "rm", "delete", "del"},
      .short_help = msg::kTerminateShort,
      .long_help = msg::kTerminateLong,
      .args = cli::MinimumOneArg(msg::kRequiresProjectNames),
      .run = HandleTerminateProject,
  }));
  return command;
}

std::unique_ptr<Command> NewSessionCommand() {
  auto command = std::make_unique<Command>(CommandSpec{
      .use = msg::kSessionUse,
      .short_help = msg::kSessionShort,
      .long_help = msg::kSessionLong,
      .args = cli::MinimumOneArg(msg::kRequiresTargetName),
      .run = HandleSession,
  });
  const SessionOptions defaults;
  command->Flags().AddBool(msg::kToolbarFlag, 't', defaults.Toolbar, msg::kToolbarUsage);
  command->Flags().AddBool(msg::kNoOpenFlag, 'N', defaults.NoOpen, msg::kNoOpenUsage);
  return command;
}

std::unique_ptr<Command> NewLogoutCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kLogoutUse,
      .short_help = msg::kLogoutShort,
      .long_help = msg::kLogoutLong,
      .args = cli::NoArgs(),
      .run = HandleLogout,
  });
}

std::unique_ptr<Command> NewUpdateCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kUpdateUse,
      .short_help = msg::kUpdateShort,
      .long_help = msg::kUpdateLong,
      .args = cli::NoArgs(),
      .run = HandleUpdate,
  });
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<Command>(CommandSpec{
      .use = msg::kRootUse,
      .short_help = msg::kRootShort,
      .long_help = msg::kRootLong,
  });
  root->PersistentFlags().AddBool(msg::kNoColorFlag, 0, false, msg::kNoColorUsage);
  root->SetPersistentPreRun(DisableColorOnRequest);
  // Registration order is the order help lists the commands in.
  root->AddCommand(NewInfoCommand());
  root->AddCommand(NewUpCommand());
  root->AddCommand(NewDownCommand());
  root->AddCommand(NewLoginCommand());
  root->AddCommand(NewSearchCommand());
  root->AddCommand(NewInspectCommand());
  root->AddCommand(NewComposeCommand());
  root->AddCommand(NewRunCommand());
  root->AddCommand(NewProjectsCommand());
  root->AddCommand(NewSessionCommand());
  root->AddCommand(NewLogoutCommand());
  root->AddCommand(NewUpdateCommand());
  return root;
}

int Execute(const std::vector<std::string>& args, const core::Context& ctx, std::ostream& out,
            std::ostream& err) {
  if (core::Status status = config::InitConfig(); !status.ok()) {
    console::PrintError(err, status);
    return 1;
  }
  const std::unique_ptr<Command> root = NewRootCommand();
  const core::Status status = cli::Dispatch(*root, args, ctx, out, err);
  out.flush();
  if (!status.ok()) {
    console::PrintError(err, status);
    return 1;
  }
  return 0;
}

}  // namespace cmd
