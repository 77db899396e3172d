#include "net/curl_loader.h"

namespace net {

// The Windows executable links libcurl in (a static library, with Windows'
// own TLS): it has no shared library to load, and its start does not pay for
// libcurl's dependencies as a Linux start would.
core::Result<CurlFunctions> ResolveCurl() {
  CurlFunctions f{};
  f.version_info = &curl_version_info;
  f.global_init = &curl_global_init;
  f.easy_init = &curl_easy_init;
  f.easy_cleanup = &curl_easy_cleanup;
  f.easy_setopt = &curl_easy_setopt;
  f.easy_getinfo = &curl_easy_getinfo;
  f.easy_strerror = &curl_easy_strerror;
  f.multi_init = &curl_multi_init;
  f.multi_cleanup = &curl_multi_cleanup;
  f.multi_add_handle = &curl_multi_add_handle;
  f.multi_remove_handle = &curl_multi_remove_handle;
  f.multi_perform = &curl_multi_perform;
  f.multi_poll = &curl_multi_poll;
  f.multi_wakeup = &curl_multi_wakeup;
  f.multi_info_read = &curl_multi_info_read;
  f.slist_append = &curl_slist_append;
  f.slist_free_all = &curl_slist_free_all;
  return f;
}

}  // namespace net
