/*
 * Turns the oldest queued libcrypto error into text after the caller's label, and clears the queue
 * so later errors start fresh.
 */
#include "secret/openssl_error.h"

namespace secret {

std::string OpenSslError(const core::CryptoFunctions& crypto, std::string_view what) {
  const unsigned long code = crypto.err_get_error();
  crypto.err_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    crypto.err_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

}  // namespace secret
