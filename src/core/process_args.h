#pragma once
// The process's own argument memory: the bytes the kernel shows as its
// command line (/proc/<pid>/cmdline, ps) to every local user. A secret given
// on the command line can be overwritten there once it has been read.

#include <cstddef>
#include <string>
#include <vector>

namespace core {

/// Keeps main's argument vector. Call once from main, before any other
/// thread starts; `argv` must stay valid for the life of the process (main's
/// own does). Passing 0 and null forgets it (tests).
void SetProcessArgs(int argc, char** argv);

/// The arguments after the program name, as they read now; empty when none
/// were kept. Main thread.
[[nodiscard]] std::vector<std::string> ProcessArgs();

/// Overwrites `length` bytes of argument `index` (0 is the first after the
/// program name), from byte `offset`, with 'x', in place: the argument keeps
/// its length, so the command line keeps its shape while the bytes are
/// gone. Bytes beyond the argument are left alone; without kept arguments
/// this does nothing. Main thread; never fails.
void MaskProcessArg(std::size_t index, std::size_t offset, std::size_t length);

}  // namespace core
