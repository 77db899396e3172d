#include "cmd/flows.h"

#include "config/config.h"

namespace cmd {

bool FlowAccess::Private() const {
  return owner.name_space != tembra::kDefaultNamespace && !owner.name_space.empty() && !owner.user_id.empty() &&
         !token.empty();
}

core::Result<FlowAccess> ReadFlowAccess(const World& world) {
  auto token = world.secrets.DecryptOrPlain(world.store.GetConfigAsString(config::kTembraUserToken));
  if (!token.ok()) return token.failure();
  return FlowAccess{tembra::FlowOwnerFromConfig(world.store), std::move(token).value()};
}

core::Result<tembra::Flow> FetchFlow(const core::Context& ctx, const tembra::ApiService& api, const FlowAccess& access,
                                     std::string_view id) {
  return access.Private() ? api.GetPrivateFlow(ctx, access.token, id) : api.GetPublicFlow(ctx, id);
}

}  // namespace cmd
