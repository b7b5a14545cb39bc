#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// An absolute root path and the directories leading to it: level 0 is "/",
// level depth() the root itself. Only the entry named by the next component
// of a level's directory matters to the root; its siblings do not.
class WatchedRoot {
public:
    // `path` must be absolute; it is taken as normalPath gives it.
    explicit WatchedRoot(std::string_view path);

    const std::string& path() const { return ancestors_.back(); }
    std::size_t depth() const { return components_.size(); }
    const std::string& directory(std::size_t level) const { return ancestors_[level]; }
    bool leadsToRoot(std::size_t level, std::string_view entryName) const {
        return level < components_.size() && entryName == components_[level];
    }

private:
    std::vector<std::string> components_;
    std::vector<std::string> ancestors_;
};

} // namespace rede
