#pragma once
// Looking up a function of a library loaded at run time, for the loaders of
// libcurl and libcrypto.

#include <dlfcn.h>

#include <string>

namespace core {

/// Sets `slot` to the function `name` of `library` (a handle from dlopen)
/// and gives true; when the library has no such symbol, sets `error` to
/// "<library_name> lacks <name>" and gives false, leaving `slot` as it was.
/// Any thread.
template <typename F>
bool ResolveSymbol(void* library, const char* library_name, const char* name, F& slot, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string(library_name) + " lacks " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace core
