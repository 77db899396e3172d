#pragma once
// libcurl is loaded when the first request is made, not when the tool
// starts: it pulls in dozens of shared libraries (TLS, Kerberos, LDAP, ...)
// whose loading would dominate the start-up of commands that never talk to
// the network, such as --help and info.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

namespace net {

/// The libcurl functions the HTTP client uses.
struct CurlFunctions {
  curl_version_info_data* (*version_info)(CURLversion version);
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeout_ms, int* numfds);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

/// True when the libcurl described by `info` initialises thread-safely.
[[nodiscard]] bool ThreadSafe(const curl_version_info_data* info);

/// Loads and initialises libcurl once per process (thread-safe); later calls
/// return the same table. nullptr when it cannot be loaded, or when it cannot
/// be initialised while other threads run (a libcurl built without
/// thread-safe initialisation), with the reason in `error`.
[[nodiscard]] const CurlFunctions* LoadCurl(std::string* error = nullptr);

}  // namespace net
