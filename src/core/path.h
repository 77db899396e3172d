#pragma once
// Path rules shared by every module: joining, lexical cleaning and the
// directory part of a path, as the system the tool is built for writes
// paths. Pure text: nothing here touches the file system.
//
// On POSIX systems a path's separator is "/" and "/" is the root. On
// Windows both "/" and "\" separate, "\" is written, and a path is rooted
// by a drive ("C:\"), a share ("\\server\share\") or a leading separator
// (the root of the current drive).

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/os.h"

namespace core {

/// The separator the system's paths are written with.
inline constexpr char kPathSeparator = BuiltForWindows() ? '\\' : '/';

/// Whether `c` separates the elements of a path: "/", and on Windows "\".
[[nodiscard]] constexpr bool IsPathSeparator(char c) { return c == '/' || (BuiltForWindows() && c == '\\'); }

/// The length of the root at the start of `path`, as it stands: "/" on
/// POSIX; on Windows "C:\", "C:" (a drive's working directory),
/// "\\server\share\" or "\" (the current drive's root); 0 for a relative
/// path.
[[nodiscard]] std::size_t PathRootLength(std::string_view path);

/// Whether `path` names a place without a working directory: it begins
/// with "/" on POSIX, and on Windows with a drive and a separator ("C:\",
/// "C:/"), two separators (a share), or one (the current drive's root).
[[nodiscard]] bool IsAbsolutePath(std::string_view path);

/// The parts joined by kPathSeparator, each empty part skipped and no
/// separator added where a part already ends with one:
/// JoinPath({"/home/u", ".korvan"}) is "/home/u/.korvan" (on Windows
/// JoinPath({"C:\Users\u", ".korvan"}) is "C:\Users\u\.korvan").
/// Nothing is cleaned.
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> parts);

/// `path` in its shortest equivalent form, found lexically: repeated
/// separators collapsed, "." elements dropped, ".." resolved against the
/// element before it (leading ".." of a relative path kept, ".." above the
/// root dropped), no trailing separator except for the root; "" gives ".".
/// Written with kPathSeparator; on Windows the root is kept as it stands
/// (drive letter, share), its separators made "\".
[[nodiscard]] std::string CleanPath(std::string_view path);

/// Whether `name` can stand as one element of a path on any system the tool
/// runs on, and names no other place than a file in the directory it is
/// put in: not empty, no "/", "\\" or NUL, and neither "." nor "..". Every
/// value from a peer that becomes part of a file name is checked so.
[[nodiscard]] bool IsOneSegment(std::string_view name);

/// The directory part of `path`: everything before its last separator,
/// cleaned; "." when it has none. A path that ends in a separator gives
/// itself, cleaned.
[[nodiscard]] std::string Dir(std::string_view path);

}  // namespace core
