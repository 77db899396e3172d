/*
 * Decides how a flow is fetched. The signed-in owner comes from the store, with the default
 * namespace filling an empty one, and the token is decrypted from the store. The result picks
 * either the private request with that token or the public one.
 */
#include "cmd/flows.h"

#include "config/config.h"

namespace cmd {

tembra::FlowOwner SignedInOwner(const config::Store& store) {
  tembra::FlowOwner owner{.user_id = store.GetConfigAsString(config::kTembraUserId),
                          .name_space = store.GetConfigAsString(config::kTembraNamespace)};
  if (owner.name_space.empty()) owner.name_space = tembra::kDefaultNamespace;
  return owner;
}

// Private only when the namespace is neither default nor empty and both user id and token are set.
// For example, the default namespace with a token still fetches the public flow.
bool FlowAccess::Private() const {
  return owner.name_space != tembra::kDefaultNamespace && !owner.name_space.empty() && !owner.user_id.empty() &&
         !token.empty();
}

core::Result<FlowAccess> ReadFlowAccess(const World& world) {
  auto token = world.secrets.DecryptOrPlain(world.store.GetConfigAsString(config::kTembraUserToken));
  // A token that fails to decrypt stops here, before any request is sent.
  if (!token.ok()) return token.failure();
  return FlowAccess{SignedInOwner(world.store), std::move(token).value()};
}

core::Result<tembra::Flow> FetchFlow(const core::Context& ctx, const tembra::ApiService& api, const FlowAccess& access,
                                     std::string_view id) {
  return access.Private() ? api.GetPrivateFlow(ctx, access.token, id) : api.GetPublicFlow(ctx, id);
}

}  // namespace cmd
