#pragma once
// The hints the platform clients give the user under their errors.
// "Please check the internet connection" and "Please check the error
// message and try again" are net's (net/messages.h).

#include "net/messages.h"

namespace korvan {

// The compute platform.
inline constexpr char kLoginAgainHint[] = "Please try to login again";
inline constexpr char kNamespaceHint[] = "Please check the namespace pointer and secret";
inline constexpr char kCreateHint[] = "Please check the compute unit name, type, disk, protocol, and IP";
inline constexpr char kUnitPointerHint[] = "Please check the compute unit pointer";

}  // namespace korvan

namespace tembra {

// The flow platform.
inline constexpr char kCredentialsHint[] = "Please check the namespace, email, and password";
inline constexpr char kFlowIdHint[] = "Please check the flow id and try again";
inline constexpr char kVariablesHint[] = "Please check the variables and try again";

}  // namespace tembra
