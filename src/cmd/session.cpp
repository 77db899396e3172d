/*
 * Implements the session command: it finds a running container through the engine API, registers a
 * proxy session into it, builds the session's URL and optionally opens it in a browser. session
 * builds a task manager with steps Target and Prroxy under Initiate and step Load under Open. The
 * steps share one SessionOutcome: Target fills in the container and its environment, Prroxy reads
 * them to register the session and adds the URL, and Load opens that URL, so the steps must run in
 * this order. The helpers that parse environments and build URLs are public so that they can be
 * tested on their own.
 */
#include "cmd/session.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "cmd/engine_steps.h"
#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "core/address.h"
#include "core/os.h"
#include "core/text.h"
#include "engine/api.h"
#include "engine/proxy.h"
#include "net/http_client.h"
#include "secret/encryption.h"

namespace cmd {

namespace {

// The container's environment variables that session reads.
constexpr char kExposeEnv[] = "TMB_PROXY_EXPOSE";
constexpr char kToolbarEnv[] = "TMB_PROXY_TOOLBAR";
constexpr char kToolbarSoftwareEnv[] = "TMB_PROXY_TOOLBAR_SOFTWARE";
constexpr char kUsernameEnv[] = "USERNAME";
constexpr char kPasswordEnv[] = "PASSWORD";
constexpr char kTokenEnv[] = "TOKEN";
// The only value that turns exposure or the toolbar off; it is compared exactly, so "False" does
// not.
constexpr char kFalse[] = "false";

// What session hands the proxy.
constexpr char kToolbarNamespaceEnv[] = "TMB_PROXY_TOOLBAR_NAMESPACE_POINTER";
constexpr char kToolbarUserEnv[] = "TMB_PROXY_TOOLBAR_USER_POINTER";
constexpr char kToolbarUsernameEnv[] = "TMB_PROXY_TOOLBAR_SOFTWARE_USERNAME";
constexpr char kToolbarPasswordEnv[] = "TMB_PROXY_TOOLBAR_SOFTWARE_PASSWORD";
// Keys under which the decrypted compute secrets go into the session input's secrets, kept apart
// from its environment.
constexpr char kNamespaceSecretName[] = "namespace";
constexpr char kUserSecretName[] = "user";

// The task manager's variables, written by step Target, read by Prroxy.

// The proxy's facts about the session.
constexpr char kProjectNamePayload[] = "project-name";
constexpr char kContainerNamePayload[] = "container-name";

constexpr char kLocalBase[] = "http://localhost";
constexpr char kBase[] = "{}://{}";
constexpr char kBracketedIp[] = "[{}]";
// fmt patterns: scheme and host, an IPv6 host in brackets, and the base, target and secret of the
// session URL.
constexpr char kUrl[] = "{}/redirect/{}/?secret={}";

// The first running container named `target`, or the first running one of
// the project named `target`, in the engine's order; null when none is.
const service::ProjectContainer* FindRunningTarget(const std::vector<service::Project>& projects,
                                                   const std::string& target) {
  // Projects are walked in the engine's order and containers within each; the first running
  // container whose own name or whose project's name equals the target wins, so a project name
  // picks its first running container even when that one allows no sessions.
  for (const service::Project& project : projects) {
    for (const service::ProjectContainer& container : project.Containers) {
      if (container.Status != service::kStatusRunning) continue;
      if (container.Name == target || project.Name == target) return &container;
    }
  }
  return nullptr;
}

// An absent key gives empty text, which prints as an empty Output value.
std::string PayloadEntry(const std::map<std::string, std::string>& payload, const std::string& key) {
  const auto it = payload.find(key);
  return it == payload.end() ? std::string() : it->second;
}

// The toolbar settings of the session: the compute platform identity of the
// user and the container's toolbar software.
core::Status AddToolbar(service::AddSessionInput& input, const SessionEnvironment& environment, const World& world) {
  const config::Store& store = world.store;
  const std::string ns_pointer = store.GetConfigAsString(config::kNamespacePointer);
  // Both secrets are read before either pointer is checked, so a stored secret that cannot be read
  // fails the step even when its pointer is empty.
  auto ns_secret = world.secrets.DecryptOrPlain(store.GetConfigAsString(config::kNamespaceSecret));
  if (!ns_secret.ok()) return ns_secret.status();
  const std::string user_pointer = store.GetConfigAsString(config::kUserPointer);
  auto user_secret = world.secrets.DecryptOrPlain(store.GetConfigAsString(config::kUserSecret));
  if (!user_secret.ok()) return user_secret.status();
  // A secret goes only with its pointer and only when it is not empty; a pointer without a secret
  // still goes alone.
  if (!ns_pointer.empty()) {
    input.Environments[kToolbarNamespaceEnv] = ns_pointer;
    if (!ns_secret->empty()) input.Secrets[kNamespaceSecretName] = *ns_secret;
  }
  if (!user_pointer.empty()) {
    input.Environments[kToolbarUserEnv] = user_pointer;
    if (!user_secret->empty()) input.Secrets[kUserSecretName] = *user_secret;
  }
  // With the toolbar on, the software, username and password are always sent, even empty; the
  // software defaults to "other" from ReadSessionEnvironment.
  input.Environments[kToolbarSoftwareEnv] = environment.software;
  input.Environments[kToolbarUsernameEnv] = environment.username;
  input.Environments[kToolbarPasswordEnv] = environment.password;
  return {};
}

}  // namespace

SessionEnvironment ReadSessionEnvironment(const std::vector<service::ContainerEnvironment>& environments) {
  SessionEnvironment out;
  std::string password;
  std::string token;
  // Entries are read in order and later ones overwrite earlier ones, except exposure, which only
  // ever switches on: for "TMB_PROXY_EXPOSE=8080" followed by "TMB_PROXY_EXPOSE=false", exposed
  // stays true.
  for (const service::ContainerEnvironment& entry : environments) {
    if (entry.Key == kExposeEnv) {
      if (entry.Value != kFalse) out.exposed = true;
    } else if (entry.Key == kToolbarEnv) {
      out.toolbar_off = entry.Value == kFalse;
    } else if (entry.Key == kToolbarSoftwareEnv) {
      out.software = entry.Value;
    } else if (entry.Key == kUsernameEnv) {
      out.username = entry.Value;
    } else if (entry.Key == kPasswordEnv) {
      // Password and token are kept apart until the end so that the choice between them does not
      // depend on their order.
      password = entry.Value;
    } else if (entry.Key == kTokenEnv) {
      token = entry.Value;
    }
  }
  // An empty password falls back to the token: for "PASSWORD=p", "PASSWORD=", "TOKEN=t" the later
  // empty password wins, so the result is "t".
  out.password = password.empty() ? token : password;
  return out;
}

std::string SessionBaseUrl(std::string_view protocol, std::string_view ip) {
  // A missing protocol or address means no compute unit is set, so the session is reached through
  // localhost.
  if (protocol.empty() || ip.empty()) return kLocalBase;
  // The protocol comes from the compute platform: only a web address may
  // come of it.
  const std::string scheme = core::AsciiLower(protocol);
  // Lower-casing first lets "HTTPS" pass and be written as "https"; any other scheme, such as
  // "ftp", falls back to localhost.
  if (scheme != "http" && scheme != "https") return kLocalBase;
  const auto address = core::ParseIp(ip);
  if (!address || address->IsPrivate()) return kLocalBase;
  return fmt::format(kBase, scheme, address->v6 ? fmt::format(kBracketedIp, ip) : std::string(ip));
}

std::string SessionUrl(std::string_view base, std::string_view target, std::string_view secret) {
  // Escaping keeps "/", "?", "#" and "&" in the proxy's reply from changing the URL's structure:
  // target "a/b?c" becomes "a%2Fb%3Fc".
  return fmt::format(kUrl, base, net::EscapePathSegment(target), net::EscapeQueryValue(secret));
}

core::Status OpenInBrowser(const std::string& url, const std::string& search_path) {
  const core::Status opened = core::OpenUrl(url, search_path);
  // Only the start error's text is kept; its hints are replaced by the advice to rerun with
  // --no-open.
  if (!opened.ok()) return core::Fail(opened.error(), {msg::kOpenHint});
  return {};
}

namespace {

// Step Target: the running container named `target`, or the first running
// one of the project so named, that allows sessions; settles the
// container, the toolbar and its settings.
core::Status ChooseContainer(const core::Context& ctx, const service::ApiService& api, const SessionOptions& o,
                             SessionOutcome& settled) {
  // A failed listing is passed on as it is, with its own hints.
  auto projects = api.Http.ListOfProject(ctx);
  if (!projects.ok()) return projects.failure();
  const service::ProjectContainer* chosen = FindRunningTarget(*projects, o.Target);
  // When nothing running matches in the listing, the step fails before any container is read.
  if (chosen == nullptr) return core::Fail(msg::kTargetNotFound, {msg::kTargetRunningHint});
  auto container = api.Http.GetContainer(ctx, chosen->ID);
  if (!container.ok()) return container.failure();
  // The container is read again because it may have stopped since the listing; this second status
  // decides.
  if (container->Status != service::kStatusRunning) {
    return core::Fail(msg::kTargetNotRunning, {msg::kTargetRunningHint});
  }
  // The environment and the toolbar are settled before exposure is checked, so a caller's outcome
  // still holds them when the step fails on a container that allows no sessions.
  settled.environment = ReadSessionEnvironment(container->Environments);
  // The toolbar needs both the --toolbar flag and the absence of TMB_PROXY_TOOLBAR=false in the
  // container.
  settled.toolbar = o.Toolbar && !settled.environment.toolbar_off;
  if (!settled.environment.exposed) return core::Fail(msg::kTargetNoSession, {msg::kTargetNoSessionHint});
  // The id is set only after every check has passed, so an empty container_id in the outcome means
  // that Target did not succeed.
  settled.container_id = container->ID;
  return {};
}

// Step Prroxy: registers the session into the settled container and
// settles its URL; the Output lines name the project, the container and
// the URL.
core::Status RegisterSession(const core::Context& ctx, const service::ProxyService& proxy, const World& world,
                             console::TaskManager& tasks, SessionOutcome& settled) {
  service::AddSessionInput input;
  // Without the toolbar, TMB_PROXY_TOOLBAR=false is the only setting sent, and no compute identity
  // or secret is read.
  if (settled.toolbar) {
    if (auto added = AddToolbar(input, settled.environment, world); !added.ok()) return added;
  } else {
    input.Environments[kToolbarEnv] = kFalse;
  }
  auto added = proxy.AddSession(ctx, settled.container_id, input);
  if (!added.ok()) return added.failure();
  const config::Store& store = world.store;
  // The base comes from the stored compute unit settings, read only after the proxy has accepted;
  // the proxy's target and secret complete the URL.
  const std::string base = SessionBaseUrl(store.GetConfigAsString(config::kComputeUnitProtocol),
                                          store.GetConfigAsString(config::kComputeUnitIp));
  settled.url = SessionUrl(base, added->Target, added->Secret);
  // The Output lines are added from inside the step, so they exist only when Prroxy succeeds; the
  // URL is styled bright green.
  tasks.AddOutput({
      {msg::kProjectKey, PayloadEntry(added->Payload, kProjectNamePayload)},
      {msg::kContainerKey, PayloadEntry(added->Payload, kContainerNamePayload)},
      {msg::kUrlKey, settled.url, console::Style::kBrightGreen},
  });
  return {};
}

}  // namespace

core::Status session(const Runtime& runtime, const SessionOptions& options, SessionOutcome* outcome) {
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  // Both services use the stored engine secret; when it cannot be had, session fails before any
  // task is added.
  const service::ApiService api = EngineOf(runtime, *secret);
  const service::ProxyService proxy = service::MakeProxyService(*secret, runtime.world.endpoints.proxy);
  const SessionOptions& o = options;
  // settled lives in this frame, and the step lambdas capture it, the services and the options by
  // reference; Execute runs the steps before it returns, so those references stay valid.
  SessionOutcome settled;

  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;

  auto& initiate = tasks.AddTask(msg::kInitiateTask);
  initiate.AddStep(msg::kTargetStep, [&api, &o, &settled](const core::Context& ctx, console::Progress&) {
    return ChooseContainer(ctx, api, o, settled);
  });
  initiate.AddStep(msg::kProxyStep, [&proxy, &runtime, &tasks, &settled](const core::Context& ctx, console::Progress&) {
    return RegisterSession(ctx, proxy, runtime.world, tasks, settled);
  });

  // With NoOpen the task is still added but marked skipped, so it keeps its number in the headers,
  // as in "Open 2/3 [SKIPPED]".
  tasks.AddTaskWithOptions(msg::kOpenTask, {.Skipped = o.NoOpen})
      .AddStep(msg::kLoadStep, [&settled, &runtime](const core::Context&, console::Progress&) {
        return OpenInBrowser(settled.url, runtime.world.search_path);
      });

  core::Status status = tasks.Execute();
  // The outcome is handed over whatever the status, holding what the steps settled before any
  // failure.
  if (outcome != nullptr) *outcome = std::move(settled);
  return status;
}

std::unique_ptr<cli::Command> NewSessionCommand(World& world) {
  // The options are shared so that the flag bindings and the run callback point to one object,
  // which lives as long as the command.
  auto options = std::make_shared<SessionOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kSessionUse,
      .short_help = msg::kSessionShort,
      .long_help = msg::kSessionLong,
      .args = cli::MinimumOneArg(msg::kRequiresTargetName),
      .run =
          [options, &world](const cli::Invocation& invocation) {
            // Only the first argument is used; MinimumOneArg has already refused a call without
            // one.
            options->Target = FirstArg(invocation.args);
            return session(RuntimeOf(invocation, world), *options);
          },
  });
  command->Flags().BindBool(msg::kToolbarFlag, 't', &options->Toolbar, msg::kToolbarUsage);
  command->Flags().BindBool(msg::kNoOpenFlag, 'N', &options->NoOpen, msg::kNoOpenUsage);
  return command;
}

}  // namespace cmd
