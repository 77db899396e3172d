#pragma once
// libcurl is loaded when the first request is made, not when the tool
// starts: it pulls in dozens of shared libraries (TLS, Kerberos, LDAP, ...)
// whose loading would dominate the start-up of commands that never talk to
// the network, such as --help and info.
//
// Options and information are set and read through SetOption and GetInfo,
// which take exactly the type libcurl reads or writes for each one: a value
// of another type does not compile (libcurl's own checks are for C only).

#include <curl/curl.h>

#include <type_traits>

#include "core/status.h"

namespace net {

/// What libcurl reads for one kind of option, and where the kind's option
/// numbers start.
template <typename T, long kBase>
struct CurlOptionKind {
  using type = T;
  static constexpr long base = kBase;
};
using CurlLongOption = CurlOptionKind<long, CURLOPTTYPE_LONG>;
using CurlOffOption = CurlOptionKind<curl_off_t, CURLOPTTYPE_OFF_T>;
using CurlTextOption = CurlOptionKind<const char*, CURLOPTTYPE_STRINGPOINT>;
/// A buffer libcurl writes into (CURLOPT_ERRORBUFFER).
using CurlBufferOption = CurlOptionKind<char*, CURLOPTTYPE_OBJECTPOINT>;
using CurlHeaderListOption = CurlOptionKind<curl_slist*, CURLOPTTYPE_SLISTPOINT>;
/// The pointer handed back to a callback: any object pointer.
using CurlDataOption = CurlOptionKind<void*, CURLOPTTYPE_CBPOINT>;
using CurlWriteCallbackOption = CurlOptionKind<curl_write_callback, CURLOPTTYPE_FUNCTIONPOINT>;

/// The options the tool sets, each with its kind; any other option does not
/// compile until it is listed here.
template <CURLoption kOption>
struct CurlOption;
template <>
struct CurlOption<CURLOPT_URL> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_PROTOCOLS_STR> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_NOSIGNAL> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_ERRORBUFFER> : CurlBufferOption {};
template <>
struct CurlOption<CURLOPT_HTTPHEADER> : CurlHeaderListOption {};
template <>
struct CurlOption<CURLOPT_HEADERFUNCTION> : CurlWriteCallbackOption {};
template <>
struct CurlOption<CURLOPT_HEADERDATA> : CurlDataOption {};
template <>
struct CurlOption<CURLOPT_WRITEFUNCTION> : CurlWriteCallbackOption {};
template <>
struct CurlOption<CURLOPT_WRITEDATA> : CurlDataOption {};
template <>
struct CurlOption<CURLOPT_BUFFERSIZE> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_TIMEOUT_MS> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_CONNECTTIMEOUT_MS> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_LOW_SPEED_LIMIT> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_LOW_SPEED_TIME> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_UNIX_SOCKET_PATH> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_PROXY> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_CAINFO> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_HTTP_VERSION> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_HTTPGET> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_NOBODY> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_POST> : CurlLongOption {};
template <>
struct CurlOption<CURLOPT_POSTFIELDSIZE_LARGE> : CurlOffOption {};
/// The body is not copied: it must outlive the transfer.
template <>
struct CurlOption<CURLOPT_POSTFIELDS> : CurlTextOption {};
template <>
struct CurlOption<CURLOPT_CUSTOMREQUEST> : CurlTextOption {};

/// True when `V` is what libcurl reads for `kOption`: exactly its type, or
/// for a callback's data any pointer to a mutable object.
template <CURLoption kOption, typename V>
concept CurlOptionValue = std::is_same_v<V, typename CurlOption<kOption>::type> ||
    (std::is_same_v<typename CurlOption<kOption>::type, void*>&& std::is_pointer_v<V>&&
         std::is_object_v<std::remove_pointer_t<V>> &&
     !std::is_const_v<std::remove_pointer_t<V>>);

/// What libcurl writes for the information `kInfo`, by the type its number
/// carries.
template <CURLINFO kInfo>
using CurlInfoType = std::conditional_t<
    (kInfo & CURLINFO_TYPEMASK) == CURLINFO_LONG, long,
    std::conditional_t<
        (kInfo & CURLINFO_TYPEMASK) == CURLINFO_OFF_T, curl_off_t,
        std::conditional_t<(kInfo & CURLINFO_TYPEMASK) == CURLINFO_DOUBLE, double,
                           std::conditional_t<(kInfo & CURLINFO_TYPEMASK) == CURLINFO_STRING, char*, void>>>>;

/// The libcurl functions the HTTP client uses.
struct CurlFunctions {
  curl_version_info_data* (*version_info)(CURLversion version);
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  /// Untyped: set options through SetOption.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  /// Untyped: read information through GetInfo.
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

  /// curl_easy_setopt with `value` of exactly the option's type; any other
  /// type does not compile.
  template <CURLoption kOption, typename V>
  CURLcode SetOption(CURL* handle, V value) const {
    static_assert(CurlOptionValue<kOption, V>, "not the type libcurl reads for this option");
    static_assert(kOption - kOption % 10000 == CurlOption<kOption>::base,
                  "the option's number belongs to another kind of option");
    return easy_setopt(handle, kOption, static_cast<typename CurlOption<kOption>::type>(value));
  }

  /// curl_easy_getinfo into `out`, of exactly the type libcurl writes; any
  /// other type does not compile.
  template <CURLINFO kInfo, typename V>
  CURLcode GetInfo(CURL* handle, V* out) const {
    static_assert(std::is_same_v<V, CurlInfoType<kInfo>>, "not the type libcurl writes for this information");
    return easy_getinfo(handle, kInfo, out);
  }
};

/// True when the libcurl described by `info` initialises thread-safely.
[[nodiscard]] bool ThreadSafe(const curl_version_info_data* info);

/// How this build reaches libcurl's functions, each call afresh: loaded from
/// the shared library libcurl.so.4 (curl_loader_posix.cpp), or linked in
/// (curl_loader_windows.cpp, a static libcurl). Fails as LoadCurl does when
/// the library cannot be loaded or lacks a function. Any thread.
[[nodiscard]] core::Result<CurlFunctions> ResolveCurl();

/// Reaches (ResolveCurl) and initialises libcurl once per process
/// (thread-safe); later calls return the same table, or the same failure. Fails, without hints, when it
/// cannot be loaded or lacks a function ("cannot load libcurl: <the loader's
/// reason>", "libcurl lacks <function>"), or when it cannot be initialised
/// while other threads run (a libcurl built without thread-safe
/// initialisation). The library stays loaded until the process ends.
[[nodiscard]] core::Result<const CurlFunctions*> LoadCurl();

}  // namespace net
