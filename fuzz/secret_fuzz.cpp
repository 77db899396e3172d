// libFuzzer target for stored secrets: any text as a stored value
// (Decrypt under a fixed key, DecryptOrPlain under the program's key) and as
// a plain text (Encrypt). Checks, beyond memory safety, that
// - the strict URL-safe base64 decoder accepts exactly the texts the encoder
//   writes: what decodes encodes back to the same text, what is encoded
//   decodes back, and a refusal names an offset within the text;
// - Decrypt fails with the decoder's error for text that does not decode,
//   with "too short" below 12 bytes, with the authentication error
//   otherwise (no random text opens), and DecryptOrPlain then gives the
//   text back unchanged;
// - Encrypt gives 4 × ceil((n + 28) / 3) characters that Decrypt opens to
//   the input, that another key does not open, and that no longer open once
//   one character is changed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "secret/base64.h"
#include "secret/encryption.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kIllegal[] = "illegal base64 data at input byte ";

void Check(bool condition) {
  if (!condition) std::abort();
}

const secret::Encryption& Key() {
  static const secret::Encryption key = secret::MakeEncryption("0123456789abcdef0123456789abcdef");
  return key;
}

void CheckDecodeFailure(const std::string& error, std::size_t text_size) {
  Check(error.starts_with(kIllegal));
  const std::string offset = error.substr(sizeof kIllegal - 1);
  Check(!offset.empty() && offset.find_first_not_of("0123456789") == std::string::npos && offset.size() < 12);
  Check(std::stoull(offset) <= text_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The codec.
  const auto decoded = secret::DecodeBase64Url(text);
  if (decoded.ok()) {
    Check(secret::EncodeBase64Url(*decoded) == text);
  } else {
    CheckDecodeFailure(decoded.error(), text.size());
  }
  const std::string encoded = secret::EncodeBase64Url(text);
  Check(encoded.size() == (text.size() + 2) / 3 * 4);
  const auto back = secret::DecodeBase64Url(encoded);
  Check(back.ok() && *back == text);

  // The text as a stored value.
  const auto opened = Key().Decrypt(text);
  if (!decoded.ok()) {
    Check(!opened.ok() && opened.error() == decoded.error());
  } else if (decoded->size() < secret::kNonceSize) {
    Check(!opened.ok() && opened.error() == secret::kTooShort);
  } else {
    Check(!opened.ok() && opened.error() == secret::kAuthFailed);
  }
  const auto read = secret::StoredSecrets().DecryptOrPlain(text);
  Check(read.ok() && *read == text);

  // The text as a plain value.
  const auto sealed = Key().Encrypt(text);
  Check(sealed.ok());
  Check(sealed->size() == (text.size() + secret::kNonceSize + secret::kTagSize + 2) / 3 * 4);
  const auto plain = Key().Decrypt(*sealed);
  Check(plain.ok() && *plain == text);
  const auto other = secret::MakeEncryption("fedcba9876543210fedcba9876543210").Decrypt(*sealed);
  Check(!other.ok() && other.error() == secret::kAuthFailed);

  std::string changed = *sealed;
  const std::size_t at = (size * 7919) % std::min(changed.find('='), changed.size());  // not the padding
  const std::string_view alphabet(kAlphabet);
  const std::size_t digit = alphabet.find(changed[at]);
  Check(digit != std::string_view::npos);
  changed[at] = alphabet[(digit + 1 + (size == 0 ? 0 : data[0] % 63)) % 64];
  Check(!Key().Decrypt(changed).ok());

  const auto stored = secret::StoredSecrets().Encrypt(text);
  Check(stored.ok());
  const auto read_back = secret::StoredSecrets().DecryptOrPlain(*stored);
  Check(read_back.ok() && *read_back == text);
  return 0;
}
