#include "cmd/compose.h"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "cmd/flow_file.h"
#include "cmd/flows.h"
#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/flow_id.h"
#include "platform/tembra.h"

namespace cmd {

namespace {

// The variable every composed flow has: the project's name on the engine.
constexpr char kProjectName[] = "PROJECT_NAME";
// The task manager's variable that carries the composed flow to "Save".

// Settles `o.Variables` against the variables `flow` declares: a declared
// one that was not given gets its default, one that the flow does not
// declare goes, and PROJECT_NAME, unless given and declared, is the flow's
// name.
void SettleVariables(ComposeOptions& o, const tembra::Flow& flow) {
  std::set<std::string> declared;
  for (tembra::Variable& variable : tembra::ReadVariables(flow.Variables)) {
    declared.insert(variable.Name);
    o.Variables.try_emplace(variable.Name, std::move(variable.Value));
  }
  std::erase_if(o.Variables, [&declared](const auto& entry) { return declared.count(entry.first) == 0; });
  o.Variables.try_emplace(kProjectName, flow.Name);
}

}  // namespace

core::Status compose(const Runtime& runtime, ComposeOptions& options) {
  const tembra::ApiService api = tembra::MakeApiService(runtime.world.endpoints.flow_api);
  auto manager = runtime.NewTaskManager();
  console::TaskManager& tasks = *manager;
  ComposeOptions& o = options;
  // What the steps hand on: the flow the platform composed.
  std::string composed_flow;

  auto& connect = tasks.AddTask(msg::kConnectTask);
  connect.AddStep(msg::kFetchStep, [&](const core::Context& ctx, console::Progress&) -> core::Status {
    auto access = ReadFlowAccess(runtime.world);
    if (!access.ok()) return access.status();
    auto flow = FetchFlow(ctx, api, *access, o.Id);
    if (!flow.ok()) return flow.status();
    o.Template = flow->Template;
    SettleVariables(o, *flow);
    return {};
  });
  connect.AddStep(msg::kComposeStep, [&](const core::Context& ctx, console::Progress&) -> core::Status {
    auto composed = api.ComposeFlow(ctx, {.Teamplate = o.Template, .Variables = o.Variables});
    if (!composed.ok()) return composed.status();
    composed_flow = std::move(composed).value();
    return {};
  });

  tasks.AddTask(msg::kFinishTask)
      .AddStep(msg::kSaveStep, [&](const core::Context&, console::Progress& progress) -> core::Status {
        auto owner = runtime.world.store.AppOwner(core::Dir(o.Path));
        if (!owner.ok()) return owner.status();
        if (auto saved = SaveFlowFile(o.Path, composed_flow, *owner); !saved.ok()) return saved;
        progress.SetOkLabel(fmt::format(msg::kOkAtLabel, o.Path));
        return {};
      });

  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewComposeCommand(World& world) {
  auto variables = std::make_shared<std::vector<std::string>>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kComposeUse,
      .aliases = {std::begin(msg::kComposeAliases), std::end(msg::kComposeAliases)},
      .short_help = msg::kComposeShort,
      .long_help = msg::kComposeLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run =
          [variables, &world](const cli::Invocation& invocation) {
            auto options = MakeComposeOptions(invocation.args, *variables, world.store.ConfigDir(), world.working_dir,
                                              SignedInOwner(world.store));
            if (!options.ok()) return options.status();
            return compose(RuntimeOf(invocation, world), *options);
          },
      .arg_completion = cli::ArgCompletion::kFilesAfterFirst,
  });
  command->Flags().BindTextList(msg::kVariableFlag, 'v', variables.get(), msg::kVariableUsage);
  return command;
}

}  // namespace cmd
