/*
 * Splits, joins and tidies slash-separated paths purely as text. normalPath rebuilds a string from
 * what pathComponents keeps, so the rules for "." and ".." live in one place. The functions that
 * return views point into their argument, which must outlive the result.
 */
#include "kit/platform/path.hpp"

#include <algorithm>

namespace rede {

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string result;
    result.reserve(directory.size() + 1 + name.size());
    result += directory;
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop above leaves one slash of a path made only of slashes, so "//" also ends up here.
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view stem(std::string_view name) {
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "a.tar", while ".profile" stays whole because its only dot is at 0.
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> components;
    const bool absolute = !path.empty() && path.front() == '/';
    std::size_t at = 0;
    while (at < path.size()) {
        // The last component has no slash behind it, and npos is cut down to the path's size. `at`
        // then lands one past the end, which ends the loop.
        const auto end = std::min(path.find('/', at), path.size());
        const auto component = path.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // A ".." cancels the name before it but never another "..": "a/../../b" becomes "..",
            // "b".
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (!absolute) {
                // A leading ".." is kept only for a relative path; "/../b" becomes just "b".
                components.push_back(component);
            }
            continue;
        }
        components.push_back(component);
    }
    return components;
}

std::string normalPath(std::string_view path) {
    const auto components = pathComponents(path);
    const bool absolute = !path.empty() && path.front() == '/';
    if (components.empty()) return std::string(absolute ? "/" : ".");
    std::string result;
    for (const auto component : components) {
        // A relative path gets no slash before its first component: "/a//b/../c" gives "/a/c",
        // "a/./b" gives "a/b".
        if (absolute || !result.empty()) result += '/';
        result += component;
    }
    return result;
}

} // namespace rede
