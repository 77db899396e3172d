#include "net/curl_loader.h"

#include <string>
#include <utility>

namespace net {

bool ThreadSafe(const curl_version_info_data* info) {
  return info != nullptr && (info->features & CURL_VERSION_THREADSAFE) != 0;
}

namespace {

core::Result<CurlFunctions> Load() {
  core::Result<CurlFunctions> resolved = ResolveCurl();
  if (!resolved.ok()) return resolved;
  const CurlFunctions& f = *resolved;
  // Other threads (the interrupt handler, a progress animation) already run
  // when the first request loads libcurl: its initialisation must be safe
  // then, which only a libcurl built with thread-safe initialisation is.
  if (!ThreadSafe(f.version_info(CURLVERSION_NOW))) {
    const curl_version_info_data* info = f.version_info(CURLVERSION_NOW);
    return core::Failure{
        std::string("libcurl ") + (info != nullptr && info->version != nullptr ? info->version : "") +
            " cannot be initialised safely while other threads run: it lacks thread-safe initialisation",
        {}};
  }
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return core::Failure{"cannot initialise libcurl", {}};
  return resolved;
}

}  // namespace

core::Result<const CurlFunctions*> LoadCurl() {
  // Initialised once, by the first caller; the others wait for it.
  static const core::Result<CurlFunctions> loaded = Load();
  if (!loaded.ok()) return loaded.failure();
  return &loaded.value();
}

}  // namespace net
