#include "kit/platform/watched_root.hpp"

#include "kit/platform/join_path.hpp"

namespace rede {

namespace {

std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t at = 0;
    while (at < path.size()) {
        const auto end = std::min(path.find('/', at), path.size());
        const auto component = path.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (path.front() != '/') {
                components.push_back(component); // a relative path may climb
            }
            continue;
        }
        components.push_back(component);
    }
    return components;
}

} // namespace

std::string WatchedRoot::standardize(std::string_view path) {
    const auto components = componentsOf(path);
    const bool absolute = !path.empty() && path.front() == '/';
    if (components.empty()) return std::string(absolute ? "/" : ".");
    std::string result;
    for (const auto component : components) {
        if (absolute || !result.empty()) result += '/';
        result += component;
    }
    return result;
}

WatchedRoot::WatchedRoot(std::string_view path) {
    const auto standard = standardize(path);
    for (const auto component : componentsOf(standard)) components_.emplace_back(component);
    ancestors_.emplace_back("/");
    for (const auto& component : components_) ancestors_.push_back(joinPath(ancestors_.back(), component));
}

} // namespace rede
