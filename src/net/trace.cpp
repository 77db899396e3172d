/*
 * Holds the process-wide trace sink and the tests that decide which names carry credentials.
 * SetTraceSink stores the sink in a function-local static and records in an atomic flag whether it
 * is non-empty, so Trace costs one relaxed load while tracing is off. IsSecretHeader compares the
 * lowercased name with a fixed list and otherwise falls back on IsSecretName, which looks for any
 * listed word inside the lowercased name.
 */
#include "net/trace.h"

#include <atomic>

#include "core/text.h"

namespace net {

namespace {

TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}

std::atomic<bool> g_enabled{false};

constexpr std::string_view kSecretHeaders[] = {"x-secret-key", "token",      "authorization",  "proxy-authorization",
                                               "cookie",       "set-cookie", "x-registry-auth"};
constexpr std::string_view kSecretWords[] = {"secret", "token", "password", "passwd", "auth"};

}  // namespace

void SetTraceSink(TraceSink sink) {
  Sink() = std::move(sink);
  g_enabled.store(static_cast<bool>(Sink()));
}

bool TraceEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void Trace(std::string_view line) {
  if (TraceEnabled()) Sink()(line);
}

bool IsSecretHeader(std::string_view name) {
  const std::string lower = core::AsciiLower(name);
  for (const std::string_view secret : kSecretHeaders) {
    if (lower == secret) return true;
  }
  return IsSecretName(name);
}

bool IsSecretName(std::string_view name) {
  const std::string lower = core::AsciiLower(name);
  for (const std::string_view word : kSecretWords) {
    // Substring match: "user_secret" is caught by "secret", while "User-Agent" contains no listed
    // word.
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string RedactedHeaders(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += ", ";
    out += name;
    out += ": ";
    out += IsSecretHeader(name) ? "***" : value;
  }
  return out;
}

}  // namespace net
