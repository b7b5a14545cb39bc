#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// A property-list dictionary read from a file (XML or binary). Reading never
// fails: a missing, unreadable or malformed file, or one whose root is not a
// dictionary, gives the empty dictionary.
class PropertyList {
public:
    using Strings = std::vector<std::pair<std::string, std::string>>;

    PropertyList();
    static PropertyList load(const std::string& path);
    static PropertyList parse(std::string_view bytes);

    bool empty() const;
    // The value under `key` when it is text.
    std::optional<std::string> string(std::string_view key) const;
    // The value under `key` when it is an array whose every element is a
    // dictionary of text values; each element's entries in key order.
    std::optional<std::vector<Strings>> arrayOfStringDictionaries(std::string_view key) const;

private:
    struct Free {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Free> root_;
};

} // namespace rede
