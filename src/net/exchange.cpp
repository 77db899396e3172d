/*
 * Handles the arriving head and body pieces of one exchange. Head and Body return false to make
 * the transport stop, and afterwards Failure turns the flags they set into a single message.
 */
#include "net/exchange.h"

#include <fmt/format.h>

namespace net {

bool Answer::Head(long status, std::optional<std::uint64_t> announced) {
  response.status = status;
  head_done = true;
  // A non-2xx answer skips the head sink, and Body then collects its body instead of streaming it,
  // since both test response.ok().
  if (head_sink == nullptr || !response.ok()) return true;
  core::Status accepted = (*head_sink)(response, announced);
  if (accepted.ok()) return true;
  sink_failure = accepted.failure();
  return false;
}

bool Answer::Body(std::string_view piece) {
  if (sink != nullptr && response.ok()) {
    core::Status status = (*sink)(piece);
    if (status.ok()) return true;
    sink_failure = status.failure();
    return false;
  }
  if (response.body.size() + piece.size() > max_body) {
    body_too_large = true;
    return false;
  }
  response.body.append(piece);
  return true;
}

std::optional<core::Failure> Answer::Failure(const std::string& where) const {
  if (sink_failure) return *sink_failure;
  if (body_too_large) {
    // Whole mebibytes are worded in MiB: 8388608 gives "8 MiB", while 1000000 gives "1000000
    // bytes".
    return core::Failure{max_body % (std::size_t{1} << 20) == 0
                             ? fmt::format("{}: the answer is larger than {} MiB", where, max_body >> 20)
                             : fmt::format("{}: the answer is larger than {} bytes", where, max_body),
                         {}};
  }
  return std::nullopt;
}

}  // namespace net
