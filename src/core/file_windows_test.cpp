// What the file layer does on Windows alone: a private mode is an ACL, and a
// running program is replaced by moving it aside.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/host.h"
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

// A copy of this test program, mapped as an image the way Windows holds the
// file of a program that runs: it can be renamed, but neither replaced nor
// removed, until it is let go.
class HeldProgram {
 public:
  explicit HeldProgram(const fs::path& path) {
    fs::copy_file(RunningExecutable(), path);
    module_ = ::LoadLibraryExW(path.wstring().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  }
  ~HeldProgram() { Release(); }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;
  [[nodiscard]] bool held() const { return module_ != nullptr; }
  void Release() {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

fs::path FreshDirectory(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  return dir;
}

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Status ReplaceWith(const std::string& path, std::string_view bytes, bool running_program) {
  Result<AtomicFile> file = AtomicFile::Create(
      path, {.temporary = Temporary::kLockedShared, .mode = 0755, .running_program = running_program});
  if (!file.ok()) return file.status();
  if (Status written = file->Write(bytes); !written.ok()) return written;
  return file->Commit();
}

TEST(FileWindowsTest, ARunningProgramGoesAsideAndItsReplacementTakesItsName) {
  const fs::path dir = FreshDirectory("tembra-aside");
  const std::string program = (dir / "tembra.exe").string();
  HeldProgram running(program);
  ASSERT_TRUE(running.held());
  const std::uintmax_t size = fs::file_size(program);

  // As any file, it cannot be replaced while it runs.
  EXPECT_FALSE(ReplaceWith(program, "new build", false).ok());
  EXPECT_EQ(fs::file_size(program), size);

  ASSERT_TRUE(ReplaceWith(program, "new build", true).ok());
  EXPECT_EQ(*ReadWholeFile(program), "new build");
  EXPECT_EQ(fs::file_size(program + ".old"), size) << "the running copy, aside";
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"tembra.exe", "tembra.exe.old"}));

  // The copy aside stays while it runs and goes once it has ended.
  RemoveSetAside(program);
  EXPECT_TRUE(fs::exists(program + ".old"));
  running.Release();
  RemoveSetAside(program);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"tembra.exe"}));

  // A program that is not running is replaced all the same.
  ASSERT_TRUE(ReplaceWith(program, "newer build", true).ok());
  EXPECT_EQ(*ReadWholeFile(program), "newer build");
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"tembra.exe"}));
  fs::remove_all(dir);
}

TEST(FileWindowsTest, AReplaceThatCannotSetTheProgramAsideLeavesItRunnable) {
  const fs::path dir = FreshDirectory("tembra-aside");
  const std::string program = (dir / "tembra.exe").string();
  // An earlier replace left a copy aside that still runs: the place is taken.
  HeldProgram older(program + ".old");
  HeldProgram running(program);
  ASSERT_TRUE(older.held() && running.held());
  const std::uintmax_t size = fs::file_size(program);

  const Status replaced = ReplaceWith(program, "new build", true);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().rfind("rename " + program + ": ", 0), 0U) << replaced.error();
  EXPECT_EQ(fs::file_size(program), size);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"tembra.exe", "tembra.exe.old"})) << "no temporary file stays";
  running.Release();
  older.Release();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace core
