// What the file layer does on Windows alone: a private mode is an ACL.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/wide.h"

namespace core {
namespace {

namespace fs = std::filesystem;

struct Dacl {
  bool is_protected = false;
  std::vector<std::pair<BYTE, bool>> entries;  // type, whether the current user's
};

Dacl DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  Dacl out;
  EXPECT_EQ(::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.entries.emplace_back(allowed->Header.AceType,
                             ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), user) != FALSE);
  }
  ::LocalFree(descriptor);
  return out;
}

// Wine answers every file's ACL from its Unix mode bits and keeps none it
// is given: there an ACL shows nothing.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(FileWindowsTest, AFileForItsUserAloneLetsOnlyThatUserIn) {
  const fs::path dir = fs::temp_directory_path() / ("tembra-acl-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  const std::string secret = (dir / "config.yaml").string();
  const std::string shared = (dir / "flow.yaml").string();
  ASSERT_TRUE(AtomicReplace(secret, "token", {.mode = 0600}).ok());
  ASSERT_TRUE(AtomicReplace(shared, "flow", {.mode = 0644}).ok());

  // Replaced again, it is still read.
  ASSERT_TRUE(AtomicReplace(secret, "token2", {.temporary = Temporary::kLockedPerProcess, .mode = 0600}).ok());
  EXPECT_EQ(*ReadWholeFile(secret), "token2");
  if (!UnderWine()) {
    const Dacl own = DaclOf(secret);
    EXPECT_TRUE(own.is_protected) << "nothing is inherited";
    ASSERT_EQ(own.entries.size(), 1U);
    EXPECT_EQ(own.entries[0].first, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(own.entries[0].second);
    EXPECT_FALSE(DaclOf(shared).is_protected) << "any other mode keeps what the directory hands down";
  }
  // Owners mean nothing here.
  EXPECT_FALSE(MayGiveFilesAway());
  EXPECT_FALSE(ProcessUser());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace core
