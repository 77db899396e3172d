#include "core/path.h"

#include <algorithm>
#include <vector>

namespace core {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How `path` is rooted: the length of its root, the root as it is written
// back (Windows: its separators "\", a share's ending in one), and whether
// it names a place without a working directory (a drive's "C:" does not).
struct Root {
  std::size_t length = 0;
  std::string written;
  bool rooted = false;
};

Root RootOf(std::string_view path) {
  const std::size_t length = PathRootLength(path);
  Root root{length, std::string(path.substr(0, length)), length > 0};
  if (!BuiltForWindows() || length == 0) return root;
  std::replace(root.written.begin(), root.written.end(), '/', '\\');
  if (root.written.starts_with("\\\\") && root.written.back() != '\\') root.written += '\\';
  root.rooted = !(length == 2 && path[1] == ':');
  return root;
}

}  // namespace

std::size_t PathRootLength(std::string_view path) {
  if (!BuiltForWindows()) return !path.empty() && path.front() == '/' ? 1 : 0;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    return path.size() >= 3 && IsPathSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // A share: its server and share names belong to the root.
    std::size_t end = 2;
    for (int name = 0; name < 2 && end < path.size(); ++name) {
      while (end < path.size() && !IsPathSeparator(path[end])) ++end;
      if (end < path.size()) ++end;
    }
    return end;
  }
  return !path.empty() && IsPathSeparator(path.front()) ? 1 : 0;
}

bool IsAbsolutePath(std::string_view path) { return RootOf(path).rooted; }

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && !IsPathSeparator(out.back())) out += kPathSeparator;
    out += part;
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const Root root = RootOf(path);
  path.remove_prefix(root.length);
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." of a relative path, kept
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(0, end);
    path = end < path.size() ? path.substr(end + 1) : std::string_view();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!root.rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = root.written;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPathSeparator;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool IsOneSegment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string Dir(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsPathSeparator(path[end - 1])) --end;
  if (end == 0) {
    // No separator: a drive of its own ("C:x") is the directory.
    const Root root = RootOf(path);
    return root.length > 0 ? CleanPath(path.substr(0, root.length)) : ".";
  }
  return CleanPath(path.substr(0, end));
}

}  // namespace core
