/*
 * Resolves libcurl's functions at run time by opening the shared library and looking each one up
 * by name into a CurlFunctions table. LoadCurl runs it once, then checks thread safety and
 * initialises what it returns.
 */
#include <dlfcn.h>

#include <string>
#include <utility>

#include "core/symbol_posix.h"
#include "net/curl_loader.h"

namespace net {

namespace {

constexpr char kLibrary[] = "libcurl.so.4";

}  // namespace

core::Result<CurlFunctions> ResolveCurl() {
  // Never closed: the process keeps libcurl until it ends.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  // Only dlerror's text is used as the reason; when it gives none, the library's file name is
  // reported instead.
  if (library == nullptr) {
    const char* reason = dlerror();
    return core::Failure{std::string("cannot load libcurl: ") + (reason != nullptr ? reason : kLibrary), {}};
  }
  CurlFunctions f{};
  std::string e;
  // The && chain stops at the first lookup that fails, and the message left in `e` becomes the
  // failure, so the table is returned only when every function was found.
  const auto resolve = [&](const char* name, auto& slot) {
    return core::ResolveSymbol(library, "libcurl", name, slot, e);
  };
  const bool resolved =
      resolve("curl_version_info", f.version_info) && resolve("curl_global_init", f.global_init) &&
      resolve("curl_easy_init", f.easy_init) && resolve("curl_easy_cleanup", f.easy_cleanup) &&
      resolve("curl_easy_setopt", f.easy_setopt) && resolve("curl_easy_getinfo", f.easy_getinfo) &&
      resolve("curl_easy_strerror", f.easy_strerror) && resolve("curl_multi_init", f.multi_init) &&
      resolve("curl_multi_cleanup", f.multi_cleanup) && resolve("curl_multi_add_handle", f.multi_add_handle) &&
      resolve("curl_multi_remove_handle", f.multi_remove_handle) && resolve("curl_multi_perform", f.multi_perform) &&
      resolve("curl_multi_poll", f.multi_poll) && resolve("curl_multi_wakeup", f.multi_wakeup) &&
      resolve("curl_multi_info_read", f.multi_info_read) && resolve("curl_slist_append", f.slist_append) &&
      resolve("curl_slist_free_all", f.slist_free_all);
  if (!resolved) return core::Failure{std::move(e), {}};
  return f;
}

}  // namespace net
