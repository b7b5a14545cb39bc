#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Paths as text: none of these looks at the file system.

// `directory`, one slash, then `name`; a slash already ending `directory` is
// not doubled, and an empty `directory` stands for "/".
std::string joinPath(std::string_view directory, std::string_view name);

// The name after the last slash, trailing slashes ignored: "b" for "/a/b/",
// "/" for the root, the whole path when it has no slash.
std::string_view lastComponent(std::string_view path);

// `name` without its last extension; a name's leading dot starts none.
std::string_view stem(std::string_view name);

// Drops empty and "." components and applies "..", which stays at "/" but
// may climb above a relative path's start; no trailing slash except for "/"
// itself, and "." for nothing at all.
std::string normalPath(std::string_view path);

// The components normalPath keeps, in order.
std::vector<std::string_view> pathComponents(std::string_view path);

} // namespace rede
