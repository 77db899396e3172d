#include <fmt/format.h>

#include <span>

#include "core/messages.h"
#include "core/os.h"
#include "core/process.h"

namespace core {

namespace {

// The programs that open a URL in the user's browser, in the order they
// are tried; the last is the one an error names when none is found.
std::span<const char* const> BrowserOpeners() {
#ifdef __linux__
  static constexpr const char* kOpeners[] = {"xdg-open", "open"};
#else
  static constexpr const char* kOpeners[] = {"open"};
#endif
  return kOpeners;
}

}  // namespace

Status OpenUrl(const std::string& url, std::string_view search_path) {
  std::string program;
  const std::span<const char* const> openers = BrowserOpeners();
  for (const char* opener : openers) {
    program = FindExecutable(opener, search_path);
    if (!program.empty()) break;
  }
  if (program.empty()) return Failure{fmt::format(kOpenerNotFound, openers.back()), {}};
  auto started = StartQuietly(program, {url});
  if (!started.ok()) return started.failure();
  return {};
}

}  // namespace core
