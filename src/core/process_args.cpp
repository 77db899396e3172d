/*
 * Keeps main's argument vector in one function-local static, then reads the arguments back as
 * strings or overwrites their bytes in place; until SetProcessArgs stores a vector, both see none.
 */
#include "core/process_args.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {

struct Kept {
  int argc = 0;
  char** argv = nullptr;
};

Kept& TheArgs() {
  static Kept kept;
  return kept;
}

}  // namespace

// A null vector or a negative count stores an empty Kept, so later calls see argc 0 and do
// nothing.
void SetProcessArgs(int argc, char** argv) { TheArgs() = argv == nullptr || argc < 0 ? Kept{} : Kept{argc, argv}; }

std::vector<std::string> ProcessArgs() {
  const Kept& kept = TheArgs();
  std::vector<std::string> args;
  for (int i = 1; i < kept.argc; ++i) args.emplace_back(kept.argv[i] == nullptr ? "" : kept.argv[i]);
  return args;
}

void MaskProcessArg(std::size_t index, std::size_t offset, std::size_t length) {
  const Kept& kept = TheArgs();
  // The index skips the program name, hence the +1; an index out of range returns quietly.
  if (index + 1 >= static_cast<std::size_t>(kept.argc)) return;
  char* arg = kept.argv[index + 1];
  if (arg == nullptr) return;
  const std::size_t size = std::strlen(arg);
  if (offset >= size) return;
  // Clamped to the bytes before the NUL, so the terminator and the next argument stay intact.
  std::memset(arg + offset, 'x', std::min(length, size - offset));
}

}  // namespace core
