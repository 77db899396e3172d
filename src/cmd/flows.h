#pragma once
// What search, inspect and compose share: whose flows they read on the flow
// platform, and how one flow is fetched.

#include <string>
#include <string_view>

#include "cmd/world.h"
#include "core/context.h"
#include "core/status.h"
#include "platform/flow_id.h"
#include "platform/tembra.h"

namespace cmd {

/// The signed-in owner kept in `store` now (tembra-user-id and
/// tembra-namespace, an empty namespace read as the default one). Main
/// thread only, like the store.
[[nodiscard]] tembra::FlowOwner SignedInOwner(const config::Store& store);

/// Who reads the catalogue: the signed-in owner and token from the
/// configuration.
struct FlowAccess {
  /// The signed-in user and namespace (the default namespace when none).
  tembra::FlowOwner owner;
  /// The sign-in token, decrypted (as stored when it does not decrypt).
  std::string token;

  /// Private mode, the signed-in user's own flows: a namespace other than
  /// the default one, a user and a token. Public mode, the public
  /// catalogue, otherwise.
  [[nodiscard]] bool Private() const;
};

/// The access kept in the world's store now (tembra-namespace,
/// tembra-user-id, tembra-user-token), the token read with the world's
/// secrets; fails when libcrypto cannot be loaded. Main thread, like the
/// store.
[[nodiscard]] core::Result<FlowAccess> ReadFlowAccess(const World& world);

/// The flow `id` (a long identifier): with `access`'s token from the
/// user's own flows in private mode, from the public catalogue otherwise.
/// Fails as the client does, with its one hint.
[[nodiscard]] core::Result<tembra::Flow> FetchFlow(const core::Context& ctx, const tembra::ApiService& api,
                                                   const FlowAccess& access, std::string_view id);

}  // namespace cmd
