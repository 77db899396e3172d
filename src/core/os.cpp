/*
 * Lists the programs that open a URL in the browser, in the order they are tried: xdg-open then
 * open on Linux, open alone elsewhere.
 */
#include "core/os.h"

namespace core {

std::span<const char* const> BrowserOpeners() {
#ifdef __linux__
  static constexpr const char* kOpeners[] = {"xdg-open", "open"};
#else
  static constexpr const char* kOpeners[] = {"open"};
#endif
  return kOpeners;
}

}  // namespace core
