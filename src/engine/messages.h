#pragma once
// The texts the engine clients give the user: the hints under their errors.

#include "net/messages.h"

namespace service {

/// Under every failure of a request to the engine API that got no usable
/// answer, and under every failure to open the engine socket.
inline constexpr char kApiRunningHint[] = "Please ensure that the tembra api is running";
/// Under a refusal of the engine API or the proxy: net's.
using net::kCheckErrorHint;
/// Under a refusal of CreateProject.
inline constexpr char kFlowCorrectHint[] = "Please ensure that the flow is correct";
/// The second hint when the engine socket refuses the secret (401).
inline constexpr char kSecretCorrectHint[] = "Please ensure that the secret is correct";
/// Under every failure of a request to the proxy that got no usable answer.
inline constexpr char kProxyRunningHint[] = "Please ensure that the tembra proxy is running";

}  // namespace service
