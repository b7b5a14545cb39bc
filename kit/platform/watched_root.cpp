/*
 * Splits a root path into components and joins them cumulatively from "/", so ancestors_ has one
 * entry more than components_.
 */
#include "kit/platform/watched_root.hpp"

#include "kit/platform/path.hpp"

namespace rede {

WatchedRoot::WatchedRoot(std::string_view path) {
    for (const auto component : pathComponents(path)) components_.emplace_back(component);
    ancestors_.emplace_back("/");
    for (const auto& component : components_) ancestors_.push_back(joinPath(ancestors_.back(), component));
}

} // namespace rede
