#pragma once

#include <string>
#include <string_view>

namespace rede {

// `directory`, one slash, then `name`; a slash already ending `directory` is
// not doubled, and an empty `directory` stands for "/".
std::string joinPath(std::string_view directory, std::string_view name);

} // namespace rede
