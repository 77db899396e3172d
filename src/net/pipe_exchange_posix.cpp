/*
 * Every pipe exchange fails at once here, before any I/O, and the answer is left untouched.
 */
#include "net/exchange.h"

namespace net {

core::Status PipeExchange(const core::Context&, const std::string&, const std::string&, std::string_view,
                          const TimeLimits&, Answer&, const std::string&) {
  return core::Fail("named pipes are not available on this system");
}

}  // namespace net
