#include "cmd/flows.h"

#include "config/config.h"
#include "secret/encryption.h"

namespace cmd {

bool FlowAccess::Private() const {
  return owner.name_space != tembra::kDefaultNamespace && !owner.name_space.empty() && !owner.user_id.empty() &&
         !token.empty();
}

core::Result<FlowAccess> ReadFlowAccess(const secret::Encryption& secrets) {
  auto token = secrets.DecryptOrPlain(config::GetConfigAsString(config::kTembraUserToken));
  if (!token.ok()) return token.failure();
  return FlowAccess{tembra::FlowOwnerFromConfig(), std::move(token).value()};
}

core::Result<tembra::Flow> FetchFlow(const core::Context& ctx, const tembra::ApiService& api, const FlowAccess& access,
                                     std::string_view id) {
  return access.Private() ? api.GetPrivateFlow(ctx, access.token, id) : api.GetPublicFlow(ctx, id);
}

}  // namespace cmd
