/*
 * Implements search and inspect, which each run one Connect task with a single step against the
 * flow API, and builds the commands for them. Both steps first read the stored flow access. When
 * the access is private, search asks for private flows using the access token; otherwise it asks
 * for public flows by keyword. It then adds one output block per flow, or one message row when
 * none come back. inspect fetches one flow by its long id and adds one block per variable read
 * from it; tasks.Execute returns a step's failure as the command's status.
 */
#include "cmd/search.h"

#include <fmt/format.h>

#include "cmd/flows.h"
#include "cmd/messages.h"
#include "console/task.h"
#include "platform/flow_id.h"
#include "platform/tembra.h"

namespace cmd {

namespace {

// The most flows one search shows; there is no paging.
constexpr std::int64_t kSearchLimit = 25;

}  // namespace

core::Status search(const Runtime& runtime, SearchOptions& options) {
  // Built from the world's flow API endpoint; the step lambda captures it and everything else by
  // reference, which is valid because Execute runs before the function returns.
  const tembra::ApiService api = tembra::MakeApiService(runtime.world.endpoints.flow_api);
  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;

  tasks.AddTask(msg::kConnectTask)
      .AddStep(msg::kSearchStep, [&](const core::Context& ctx, console::Progress&) -> core::Status {
        // Read inside the step, so a failure to read the access shows as this step failing rather
        // than before any task.
        auto read = ReadFlowAccess(runtime.world);
        if (!read.ok()) return read.status();
        const FlowAccess& access = *read;
        std::vector<tembra::Flow> flows;
        // Private access lists the owner's flows with the token; otherwise the name is sent as a
        // public keyword. Both are capped at kSearchLimit.
        if (access.Private()) {
          auto found = api.GetPrivateFlows(ctx, access.token, {.Name = options.Name, .Limit = kSearchLimit});
          if (!found.ok()) return found.status();
          flows = std::move(found->List);
        } else {
          auto found = api.GetPublicFlows(ctx, {.Keyword = options.Name, .Limit = kSearchLimit});
          if (!found.ok()) return found.status();
          flows = std::move(found->List);
        }
        for (const tembra::Flow& flow : flows) {
          // The short id shown here is also the one used in the example compose command.
          const std::string id = tembra::ShortFlowId(flow.Id, access.owner);
          // Each flow gets a namespace row, a row of its name and short id, its description under
          // an empty key, and an example with the id filled in twice.
          tasks.AddOutput({
              {msg::kNamespaceKey, access.owner.name_space},
              {flow.Name, id},
              {"", flow.Description},
              {msg::kExampleKey, fmt::format(msg::kComposeExample, id, id), console::Style::kBrightGreen},
          });
        }
        // One message row stands in for an empty result, so the Output section is not blank.
        if (flows.empty()) tasks.AddOutput({{msg::kMessageKey, msg::kNoFlowsFound}});
        return {};
      });

  return tasks.Execute();
}

core::Status inspect(const Runtime& runtime, InspectOptions& options) {
  const tembra::ApiService api = tembra::MakeApiService(runtime.world.endpoints.flow_api);
  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;

  tasks.AddTask(msg::kConnectTask)
      .AddStep(msg::kInspectStep, [&](const core::Context& ctx, console::Progress&) -> core::Status {
        auto access = ReadFlowAccess(runtime.world);
        if (!access.ok()) return access.status();
        // Looks up the flow with the long id that NewInspectCommand computed.
        auto flow = FetchFlow(ctx, api, *access, options.Id);
        if (!flow.ok()) return flow.status();
        // Each variable becomes a dimmed row of its label and hint, then an unlabelled row with
        // its name and value formatted.
        for (const tembra::Variable& variable : tembra::ReadVariables(flow->Variables)) {
          tasks.AddOutput({
              {variable.Label, variable.Hint, console::Style::kBrightBlack},
              {"", fmt::format(msg::kVariableAssignment, variable.Name, variable.Value)},
          });
        }
        return {};
      });

  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewSearchCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kSearchUse,
      .aliases = {std::begin(msg::kSearchAliases), std::end(msg::kSearchAliases)},
      .short_help = msg::kSearchShort,
      .long_help = msg::kSearchLong,
      .args = cli::MinimumOneArg(msg::kRequiresName),
      .run =
          [&world](const cli::Invocation& invocation) {
            // MinimumOneArg makes sure there is a first argument; anything after it is not used.
            SearchOptions options{.Name = FirstArg(invocation.args)};
            return search(RuntimeOf(invocation, world), options);
          },
  });
}

std::unique_ptr<cli::Command> NewInspectCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kInspectUse,
      .aliases = {std::begin(msg::kInspectAliases), std::end(msg::kInspectAliases)},
      .short_help = msg::kInspectShort,
      .long_help = msg::kInspectLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run =
          [&world](const cli::Invocation& invocation) {
            // The id the user typed is lengthened with the signed-in owner from the store when the
            // command runs, before inspect starts.
            InspectOptions options{.Id = tembra::LongFlowId(FirstArg(invocation.args), SignedInOwner(world.store))};
            return inspect(RuntimeOf(invocation, world), options);
          },
  });
}

}  // namespace cmd
