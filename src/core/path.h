#pragma once
// Path rules shared by every module: joining, lexical cleaning and the
// directory part of a path. Pure text: nothing here touches the file system.

#include <initializer_list>
#include <string>
#include <string_view>

namespace core {

/// The parts joined by "/", each empty part skipped and no "/" doubled where
/// a part already ends with one: JoinPath({"/home/u", ".korvan"}) is
/// "/home/u/.korvan". Nothing is cleaned.
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> parts);

/// `path` in its shortest equivalent form, found lexically: repeated "/"
/// collapsed, "." elements dropped, ".." resolved against the element
/// before it (leading ".." of a relative path kept, ".." above the root
/// dropped), no trailing "/" except for the root; "" gives ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

/// Whether `name` can stand as one element of a path on any system the tool
/// runs on, and names no other place than a file in the directory it is
/// put in: not empty, no "/", "\\" or NUL, and neither "." nor "..". Every
/// value from a peer that becomes part of a file name is checked so.
[[nodiscard]] bool IsOneSegment(std::string_view name);

/// The directory part of `path`: everything before its last "/", cleaned;
/// "." when it has no "/". A path that ends in "/" gives itself, cleaned.
[[nodiscard]] std::string Dir(std::string_view path);

}  // namespace core
