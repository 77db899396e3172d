#pragma once
// How a long operation reports what it is doing without knowing who shows it:
// the step that runs it passes its progress line's message setter.

#include <functional>
#include <string_view>

namespace core {

/// Receives a short message about the work in progress. May be called from
/// any thread the operation uses; it must not wait for long.
using MessageSink = std::function<void(std::string_view message)>;

}  // namespace core
