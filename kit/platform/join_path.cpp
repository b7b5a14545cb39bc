/*
 * Joins two pieces of text without interpreting either: "/a" and "b" give "/a/b", and a `name`
 * that starts with a slash keeps it.
 */
#include "kit/platform/join_path.hpp"

namespace rede {

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string result;
    result.reserve(directory.size() + 1 + name.size());
    result += directory;
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}

} // namespace rede
