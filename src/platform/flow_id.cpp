#include "platform/flow_id.h"

#include <algorithm>

#include "config/config.h"

namespace tembra {

namespace {

std::string NamespaceOf(const FlowOwner& owner) {
  return owner.name_space.empty() ? kDefaultNamespace : owner.name_space;
}

}  // namespace

FlowOwner FlowOwnerFromConfig(const config::Store& store) {
  FlowOwner owner{.user_id = store.GetConfigAsString(config::kTembraUserId),
                  .name_space = store.GetConfigAsString(config::kTembraNamespace)};
  if (owner.name_space.empty()) owner.name_space = kDefaultNamespace;
  return owner;
}

std::string LongFlowId(std::string_view id, const FlowOwner& owner) {
  const auto separators = std::count(id.begin(), id.end(), '@');
  if (separators == 0) return owner.user_id.empty() ? std::string(id) : owner.user_id + "@" + std::string(id);
  if (separators == 1) return NamespaceOf(owner) + "@" + std::string(id);
  return std::string(id);
}

std::string ShortFlowId(std::string_view id, const FlowOwner& owner) {
  for (const std::string& prefix : {owner.user_id + "@", NamespaceOf(owner) + "@"}) {
    if (id.substr(0, prefix.size()) == prefix) return std::string(id.substr(prefix.size()));
  }
  return std::string(id);
}

std::string MakeLongFlowId(std::string_view id, const config::Store& store) {
  return LongFlowId(id, FlowOwnerFromConfig(store));
}

std::string MakeShortFlowId(std::string_view id, const config::Store& store) {
  return ShortFlowId(id, FlowOwnerFromConfig(store));
}

}  // namespace tembra
