/*
 * Converts flow identifiers between short and long forms. LongFlowId counts '@' separators to
 * choose what to prepend, and ShortFlowId strips at most one leading owner prefix. Both treat an
 * empty namespace as the default.
 */
#include "platform/flow_id.h"

#include <algorithm>

namespace tembra {

namespace {

std::string NamespaceOf(const FlowOwner& owner) {
  return owner.name_space.empty() ? kDefaultNamespace : owner.name_space;
}

}  // namespace

std::string LongFlowId(std::string_view id, const FlowOwner& owner) {
  const auto separators = std::count(id.begin(), id.end(), '@');
  if (separators == 0) return owner.user_id.empty() ? std::string(id) : owner.user_id + "@" + std::string(id);
  if (separators == 1) return NamespaceOf(owner) + "@" + std::string(id);
  return std::string(id);
}

std::string ShortFlowId(std::string_view id, const FlowOwner& owner) {
  // The user prefix is tried before the namespace prefix, and the first match returns.
  for (const std::string& prefix : {owner.user_id + "@", NamespaceOf(owner) + "@"}) {
    if (id.substr(0, prefix.size()) == prefix) return std::string(id.substr(prefix.size()));
  }
  return std::string(id);
}

}  // namespace tembra
