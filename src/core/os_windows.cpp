#include <windows.h>
// The shell's headers need windows.h before them.
#include <objbase.h>
#include <shellapi.h>

#include "core/os.h"
#include "core/text.h"
#include "core/wide.h"

namespace core {

namespace {

constexpr char kUrlObject[] = "URL";

// Only a web address goes to the shell: it would run a program or open a
// file named by anything else.
bool IsWebUrl(std::string_view url) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() && EqualsIgnoreCase(url.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

}  // namespace

Status OpenUrl(const std::string& url, std::string_view /*search_path*/) {
  if (!IsWebUrl(url) || url.find('\0') != std::string::npos) {
    return Failure{std::string("open ") + kUrlObject + ": not an http or https URL", {}};
  }
  // The shell may hand the URL to a handler that uses COM.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = Widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog; and the call returns only once the shell has handed
  // the URL on, as the tool may end right after.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info) != FALSE;
  const DWORD error = opened ? ERROR_SUCCESS : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return WindowsFailure("open", kUrlObject, error);
  return {};
}

}  // namespace core
