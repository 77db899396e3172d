#pragma once
// Flow identifiers: texts of up to three parts joined by "@" (namespace, user
// and the flow's own name). Users type short forms; the flow platform works
// with long forms. Both conversions are relative to the signed-in user and
// namespace.

#include <string>
#include <string_view>

namespace tembra {

/// The namespace of whoever has not signed in to another one.
inline constexpr char kDefaultNamespace[] = "tembra";

/// Whom short flow identifiers are relative to.
struct FlowOwner {
  /// The signed-in user's identifier; empty when nobody is signed in.
  std::string user_id;
  /// The signed-in namespace; empty counts as kDefaultNamespace.
  std::string name_space = kDefaultNamespace;
};

/// The long form of what a user typed: a name alone ("demo") gets the
/// owner's user in front ("u1@demo"), unchanged when there is no user; a
/// user and a name ("bob@demo") get the owner's namespace in front
/// ("acme@bob@demo"); three or more parts stay as they are.
[[nodiscard]] std::string LongFlowId(std::string_view id, const FlowOwner& owner);
/// The short form of a platform identifier: without the owner's user and
/// "@" in front ("u1@demo" gives "demo"), else without the owner's
/// namespace and "@" in front ("acme@bob@demo" gives "bob@demo"), else
/// unchanged. At most one prefix goes, only at the start. With no user the
/// user prefix is "@" alone.
[[nodiscard]] std::string ShortFlowId(std::string_view id, const FlowOwner& owner);

}  // namespace tembra
