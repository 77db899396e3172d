#pragma once
// What one exchange of the HTTP client shares with the transport that
// carries it (libcurl in http_client.cpp, a Windows named pipe in
// pipe_exchange_windows.cpp): its time limits, and how the answer is taken
// as it arrives. Internal to net.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/status.h"
#include "net/http_client.h"

namespace net {

// The time limits of one request.
struct TimeLimits {
  // The whole request: the smaller of the request's (or client's) limit and
  // what is left of the context; zero for none.
  long long total_ms = 0;
  // The context's deadline set `total_ms`.
  bool context_limits = false;
  // The connection phase has a limit of its own, below `total_ms`.
  bool connect_limits = false;
  // Seconds a stalled answer is waited for; zero for no such limit.
  long idle_seconds = 0;
};

// The answer of one exchange as it arrives: the head goes to the HeadSink
// (2xx only), a 2xx body to the BodySink, any other body is collected up to
// `max_body`. One thread.
struct Answer {
  const BodySink* sink = nullptr;
  const HeadSink* head_sink = nullptr;
  // A collected body may not grow beyond this; the exchange fails then.
  std::size_t max_body = 0;

  Response response;
  bool head_done = false;
  std::optional<core::Failure> sink_failure;
  bool body_too_large = false;

  // The final head arrived with `status` (headers already in `response`);
  // false when the head sink failed, which must end the exchange.
  bool Head(long status, std::optional<std::uint64_t> announced);
  // A piece of the body; false when it must end the exchange (a sink
  // failed, or the collected body would pass `max_body`).
  bool Body(std::string_view piece);
  // The failure the answer itself caused (a sink's, or a body too large,
  // worded with `where`), if any.
  [[nodiscard]] std::optional<core::Failure> Failure(const std::string& where) const;
};

// One HTTP/1.1 exchange over the Windows named pipe `pipe` (\\.\pipe\name):
// `request_head` (the request line and headers, ending with the empty line)
// and `body` are written, the answer goes to `answer`. Bound to `ctx` and
// `limits` as libcurl's exchanges are; failures of the pipe read
// "<where>: <reason>". Where there are no named pipes it fails with
// "named pipes are not available on this system".
[[nodiscard]] core::Status PipeExchange(const core::Context& ctx, const std::string& pipe,
                                        const std::string& request_head, std::string_view body,
                                        const TimeLimits& limits, Answer& answer, const std::string& where);

}  // namespace net
