// core/crypto.h over Windows' BCrypt (Cryptography API: Next Generation),
// which every Windows has: nothing to load, nothing to install.
#include <windows.h>

#include "core/crypto.h"
// After windows.h, which they need.
#include <bcrypt.h>
#include <fmt/format.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/wide.h"

namespace core {

/// The provider on Windows: BCrypt's algorithms, opened once and kept
/// until the process ends. Their handles serve any number of threads.
struct CryptoProvider {
  BCRYPT_ALG_HANDLE aes_gcm = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE sha512 = nullptr;
};

namespace {

// What BCryptDecrypt gives when the tag does not authenticate the text
// (STATUS_AUTH_TAG_MISMATCH, which not every SDK names).
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);
// BCrypt's lengths are ULONG: longer data goes in parts where it can.
constexpr std::size_t kMaxPart = ULONG_MAX;

bool Succeeded(NTSTATUS status) { return status >= 0; }

// How Windows words `status`: as the Windows error it stands for, the way
// core::WindowsErrorReason words every failed call; by its number when it
// stands for none.
std::string StatusReason(NTSTATUS status) {
  const ULONG code = RtlNtStatusToDosError(status);
  if (code == ERROR_MR_MID_NOT_FOUND) return fmt::format("status 0x{:08X}", static_cast<unsigned long>(status));
  return WindowsErrorReason(code);
}

// "<what>: <the system's reason>".
Failure StatusFailure(std::string_view what, NTSTATUS status) {
  return Failure{fmt::format("{}: {}", what, StatusReason(status)), {}};
}

PUCHAR Input(std::span<const unsigned char> bytes) { return const_cast<PUCHAR>(bytes.data()); }

void CloseAll(CryptoProvider& provider) {
  for (BCRYPT_ALG_HANDLE* handle : {&provider.aes_gcm, &provider.sha256, &provider.sha512}) {
    if (*handle != nullptr) BCryptCloseAlgorithmProvider(*handle, 0);
    *handle = nullptr;
  }
}

Result<CryptoProvider> OpenProvider() {
  CryptoProvider provider;
  const struct {
    BCRYPT_ALG_HANDLE* handle;
    const wchar_t* algorithm;
    const char* name;
  } algorithms[] = {{&provider.aes_gcm, BCRYPT_AES_ALGORITHM, "AES"},
                    {&provider.sha256, BCRYPT_SHA256_ALGORITHM, "SHA256"},
                    {&provider.sha512, BCRYPT_SHA512_ALGORITHM, "SHA512"}};
  for (const auto& a : algorithms) {
    if (NTSTATUS status = BCryptOpenAlgorithmProvider(a.handle, a.algorithm, nullptr, 0); !Succeeded(status)) {
      *a.handle = nullptr;
      CloseAll(provider);
      return StatusFailure(fmt::format("open algorithm {}", a.name), status);
    }
  }
  static constexpr wchar_t kGcm[] = BCRYPT_CHAIN_MODE_GCM;
  if (NTSTATUS status = BCryptSetProperty(provider.aes_gcm, BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kGcm)), sizeof kGcm, 0);
      !Succeeded(status)) {
    CloseAll(provider);
    return StatusFailure("set chaining mode GCM", status);
  }
  return provider;
}

struct KeyDestroy {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDestroy>;

// The AES key of `bytes` (of a size CheckAesKeySize accepts) in GCM mode.
Result<Key> MakeKey(const CryptoProvider& crypto, std::span<const unsigned char> bytes, std::string_view what) {
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS status =
      BCryptGenerateSymmetricKey(crypto.aes_gcm, &key, nullptr, 0, Input(bytes), static_cast<ULONG>(bytes.size()), 0);
  if (!Succeeded(status)) return StatusFailure(what, status);
  return Key(key);
}

// The argument checks SealAesGcm and OpenAesGcm share.
Status CheckGcmArguments(std::size_t key_size, std::size_t text_size, std::size_t out_size) {
  if (Status key = CheckAesKeySize(key_size); !key.ok()) return key;
  if (text_size > kMaxGcmText) return Fail("text too long");
  if (out_size != text_size) return Fail("output of a wrong size");
  return {};
}

// The cipher's parameters: the nonce and where the tag is read or written.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::span<const unsigned char, kGcmNonceSize> nonce, unsigned char* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Input(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

}  // namespace

Result<const CryptoProvider*> LoadCrypto() {
  // Initialised once, by the first caller; the others wait for it.
  static const Result<CryptoProvider> opened = OpenProvider();
  if (!opened.ok()) return opened.failure();
  return &opened.value();
}

Status SealAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                  std::span<const unsigned char, kGcmNonceSize> nonce, std::span<const unsigned char> plain,
                  std::span<unsigned char> out, std::span<unsigned char, kGcmTagSize> tag) {
  if (Status checked = CheckGcmArguments(key.size(), plain.size(), out.size()); !checked.ok()) return checked;
  Result<Key> made = MakeKey(crypto, key, "encrypting");
  if (!made.ok()) return made.failure();
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, tag.data());
  ULONG written = 0;
  const NTSTATUS status = BCryptEncrypt(made->get(), Input(plain), static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                                        out.data(), static_cast<ULONG>(out.size()), &written, 0);
  if (!Succeeded(status)) return StatusFailure("encrypting", status);
  return {};
}

Status OpenAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                  std::span<const unsigned char, kGcmNonceSize> nonce, std::span<const unsigned char> ciphertext,
                  std::span<const unsigned char, kGcmTagSize> tag, std::span<unsigned char> out) {
  if (Status checked = CheckGcmArguments(key.size(), ciphertext.size(), out.size()); !checked.ok()) return checked;
  Result<Key> made = MakeKey(crypto, key, "decrypting");
  if (!made.ok()) return made.failure();
  // BCrypt takes the expected tag through the same pointer it writes a
  // computed one to when encrypting; decrypting only reads it.
  std::array<unsigned char, kGcmTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, expected.data());
  ULONG written = 0;
  const NTSTATUS status = BCryptDecrypt(made->get(), Input(ciphertext), static_cast<ULONG>(ciphertext.size()), &info,
                                        nullptr, 0, out.data(), static_cast<ULONG>(out.size()), &written, 0);
  if (status == kAuthTagMismatch) {
    WipeMemory(out.data(), out.size());
    return Fail(kAuthenticationFailed);
  }
  if (!Succeeded(status)) {
    WipeMemory(out.data(), out.size());
    return StatusFailure("decrypting", status);
  }
  return {};
}

Status RandomBytes(const CryptoProvider&, std::span<unsigned char> out) {
  while (!out.empty()) {
    const std::size_t part = std::min(out.size(), kMaxPart);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(part), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!Succeeded(status)) return StatusFailure("reading random bytes", status);
    out = out.subspan(part);
  }
  return {};
}

void WipeMemory(void* data, std::size_t size) { SecureZeroMemory(data, size); }

struct Hash::State {
  HashAlgorithm algorithm;
  BCRYPT_HASH_HANDLE handle = nullptr;
  // The first failure of the library, reported by Finish.
  std::optional<Failure> failure;

  ~State() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
  void Failed(NTSTATUS status) {
    if (!failure) failure = StatusFailure(fmt::format("computing {}", HashName(algorithm)), status);
  }
};

Hash::Hash(const CryptoProvider& crypto, HashAlgorithm algorithm)
    : state_(new State{algorithm, nullptr, std::nullopt}) {
  BCRYPT_ALG_HANDLE provider = algorithm == HashAlgorithm::kSha512 ? crypto.sha512 : crypto.sha256;
  if (NTSTATUS status = BCryptCreateHash(provider, &state_->handle, nullptr, 0, nullptr, 0, 0); !Succeeded(status)) {
    state_->handle = nullptr;
    state_->Failed(status);
  }
}

Hash::~Hash() = default;

void Hash::Update(std::span<const unsigned char> data) {
  while (!state_->failure && !data.empty()) {
    const std::size_t part = std::min(data.size(), kMaxPart);
    const NTSTATUS status = BCryptHashData(state_->handle, Input(data.first(part)), static_cast<ULONG>(part), 0);
    if (!Succeeded(status)) state_->Failed(status);
    data = data.subspan(part);
  }
}

Result<Digest> Hash::Finish() {
  if (state_->failure) return *state_->failure;
  Digest digest;
  digest.size = state_->algorithm == HashAlgorithm::kSha512 ? kSha512Size : kSha256Size;
  const NTSTATUS status = BCryptFinishHash(state_->handle, digest.bytes.data(), static_cast<ULONG>(digest.size), 0);
  if (!Succeeded(status)) {
    state_->Failed(status);
    return *state_->failure;
  }
  // Nothing more is taken once finished.
  state_->failure = Failure{fmt::format("computing {}: already finished", HashName(state_->algorithm)), {}};
  return digest;
}

}  // namespace core
