/*
 * Implements login and logout as runs of two tasks. In login, the first step sends the credentials
 * and keeps the reply in a local struct. The second step encrypts the token and writes all four
 * keys in one configuration call. A failing first step ends the run before any write, so an
 * earlier sign-in remains. logout sends nothing and resets the four sign-in keys to empty texts.
 * The command factories bind flags to a shared LoginOptions, which the run lambda reads when the
 * command executes.
 */
#include "cmd/login.h"

#include <fmt/format.h>

#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "core/text.h"
#include "platform/tembra.h"

namespace cmd {

namespace {

// The four keys a sign-in is kept under.
constexpr const char* kSignInKeys[] = {config::kTembraNamespace, config::kTembraUserId, config::kTembraUserEmail,
                                       config::kTembraUserToken};

// `failure` with every occurrence of `secret` hidden, should a platform
// repeat what it was sent in its error text.
core::Status WithoutSecret(core::Failure failure, std::string_view secret) {
  // An empty password has nothing to hide, so the failure is returned unchanged.
  if (secret.empty()) return failure;
  // The error text and each hint are both rewritten, since any of them may be shown.
  failure.error = core::ReplaceAll(failure.error, secret, msg::kHiddenSecret);
  for (std::string& hint : failure.hints) hint = core::ReplaceAll(hint, secret, msg::kHiddenSecret);
  return failure;
}

}  // namespace

core::Status login(const Runtime& runtime, LoginOptions& options) {
  const tembra::ApiService api = tembra::MakeApiService(runtime.world.endpoints.flow_api);
  auto manager = runtime.NewTaskManager();
  console::TaskManager& tasks = *manager;
  // The sign-in that step Login gets and step Config stores.
  struct {
    std::string name_space;  // as given: the platform may spell it differently
    std::string user_id;
    std::string email;
    std::string token;
  } signed_in;

  tasks.AddTask(msg::kConnectTask)
      .AddStep(msg::kLoginStep, [&](const core::Context& ctx, console::Progress&) -> core::Status {
        auto reply = api.Login(ctx, {options.Namespace, options.Email, options.Password});
        // The client's error and hints are kept, only with the password masked. For example, "401
        // bad password hunter2" becomes "401 bad password ***".
        if (!reply.ok()) return WithoutSecret(reply.failure(), options.Password);
        // The namespace comes from the options and not from the reply, so the configuration keeps
        // the spelling the user typed.
        signed_in = {options.Namespace, reply->User.Id, reply->User.Email, reply->Token};
        return {};
      });

  tasks.AddTask(msg::kFinishTask)
      .AddStep(msg::kConfigStep,
               [&signed_in, &world = runtime.world](const core::Context&, console::Progress& progress) -> core::Status {
                 // Encryption happens before the write, so a secrets failure such as a missing
                 // libcrypto stores nothing.
                 auto token = world.secrets.Encrypt(signed_in.token);
                 if (!token.ok()) return token.failure();
                 const config::Values values{
                     {config::kTembraNamespace, signed_in.name_space},
                     {config::kTembraUserId, signed_in.user_id},
                     {config::kTembraUserEmail, signed_in.email},
                     {config::kTembraUserToken, *token},
                 };
                 // All four keys go in one SetConfig call, so they are written together or not at
                 // all by this step.
                 if (auto written = world.store.SetConfig(values); !written.ok()) return written.failure();
                 // On success, the step's label shows the configuration directory that was
                 // written.
                 progress.SetOkLabel(fmt::format(msg::kOkAtLabel, world.store.ConfigDir()));
                 return {};
               });

  return tasks.Execute();
}

core::Status logout(const Runtime& runtime) {
  auto manager = runtime.NewTaskManager();
  // Nothing is sent: the platform keeps the token until it expires.
  manager->AddTask(msg::kConnectTask)
      .AddStep(msg::kLogoutStep, [](const core::Context&, console::Progress&) -> core::Status { return {}; });
  manager->AddTask(msg::kFinishTask)
      .AddStep(msg::kConfigStep,
               [&store = runtime.world.store](const core::Context&, console::Progress&) -> core::Status {
                 config::Values values;
                 // Each key is set to an empty string rather than removed, so the keys stay in the
                 // file with empty values.
                 for (const char* key : kSignInKeys) values[key] = std::string();
                 if (auto written = store.ResetConfig(values); !written.ok()) return written.failure();
                 return {};
               });
  return manager->Execute();
}

std::unique_ptr<cli::Command> NewLoginCommand(World& world) {
  // The options are shared: the flag bindings hold raw pointers into this object, and the run
  // lambda holds a copy of the shared pointer. Both therefore see the same values for as long as
  // the command exists.
  auto options = std::make_shared<LoginOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kLoginUse,
      .short_help = msg::kLoginShort,
      .long_help = msg::kLoginLong,
      .args = cli::NoArgs(),
      .run = [options,
              &world](const cli::Invocation& invocation) { return login(RuntimeOf(invocation, world), *options); },
  });
  cli::FlagSet& flags = command->Flags();
  flags.BindText(msg::kNamespaceFlag, 'n', &options->Namespace, msg::kNamespaceUsage);
  flags.BindText(msg::kEmailFlag, 'e', &options->Email, msg::kEmailUsage).MarkRequired();
  // Email and password are both required. The password is marked secret, and the command test
  // shows its value replaced by x's in the process arguments after it is read.
  flags.BindText(msg::kPasswordFlag, 'p', &options->Password, msg::kPasswordUsage).MarkRequired().MarkSecret();
  return command;
}

std::unique_ptr<cli::Command> NewLogoutCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kLogoutUse,
      .short_help = msg::kLogoutShort,
      .long_help = msg::kLogoutLong,
      .args = cli::NoArgs(),
      .run = [&world](const cli::Invocation& invocation) { return logout(RuntimeOf(invocation, world)); },
  });
}

}  // namespace cmd
