#pragma once
// The debug trace: with TEMBRA_DEBUG set, each HTTP exchange and each socket
// event is described on one line for people diagnosing a failure, with every
// secret-bearing header and query value shown as "***". Nothing is traced
// (and nothing costs more than one check) until a sink is installed.

#include <functional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace net {

/// Receives one finished trace line (no line feed). Called from any thread.
using TraceSink = std::function<void(std::string_view line)>;

/// Installs the sink every trace line goes to. Call once, at start-up, before
/// any other thread runs; an empty sink leaves tracing off.
void SetTraceSink(TraceSink sink);
/// True once a sink is installed.
[[nodiscard]] bool TraceEnabled();
/// Hands `line` to the sink, if there is one.
void Trace(std::string_view line);

/// True when a header of this name carries a credential (X-SECRET-KEY,
/// TOKEN, Authorization, ...); its value is never traced.
[[nodiscard]] bool IsSecretHeader(std::string_view name);
/// True when a query or body member of this name carries a credential
/// ("secret", "token", "password", ... in any case, also within a longer
/// name such as "user_secret").
[[nodiscard]] bool IsSecretName(std::string_view name);
/// `fields` as "Name: value" pairs joined by ", ", secret values as "***".
[[nodiscard]] std::string RedactedHeaders(const Fields& fields);

}  // namespace net
