/*
 * Wraps a libplist tree in a class that owns its root and hands out copies of its texts. `load`
 * reads a whole file and passes the bytes to `parse`. When either cannot get a dictionary, the
 * result keeps the fresh empty one made by the constructor, so lookups need no separate error
 * path. They go through `textOf` for the values, which turns a missing node and a node of another
 * type into the same empty result.
 */
#include "mac/ui/property_list.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace rede {
namespace {

std::optional<std::string> textOf(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    // The pointer belongs to the node, so the text is copied, by its length, before the tree can
    // be freed.
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text == nullptr ? std::string() : std::string(text, length);
}

} // namespace

void PropertyList::Free::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

PropertyList::PropertyList() : root_(plist_new_dict()) {}

PropertyList PropertyList::load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::ostringstream bytes;
    // An empty file inserts nothing and sets the fail bit of `bytes`, not of `file`; `parse` then
    // gets an empty view and gives the empty dictionary.
    bytes << file.rdbuf();
    if (file.bad()) {
        return {};
    }
    return parse(bytes.view());
}

PropertyList PropertyList::parse(std::string_view bytes) {
    PropertyList list;
    // libplist takes the length as 32 bits; the cast below would cut a larger size short.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return list;
    }
    // Our resources are XML. libplist's binary reader aborts on some damaged
    // input, so binary lists are not read at all.
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
        return list;
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        // `list` does not own this root yet, so it must be freed by hand.
        plist_free(root);
        return list;
    }
    // Frees the constructor's empty dictionary and takes over the parsed tree.
    list.root_.reset(root);
    return list;
}

bool PropertyList::empty() const { return plist_dict_get_size(static_cast<plist_t>(root_.get())) == 0; }

std::optional<std::string> PropertyList::string(std::string_view key) const {
    return textOf(plist_dict_get_item(static_cast<plist_t>(root_.get()), std::string(key).c_str()));
}

// One unsuitable element or value discards the whole array, while an empty array gives an empty
// vector rather than nothing.
std::optional<std::vector<PropertyList::Strings>> PropertyList::arrayOfStringDictionaries(std::string_view key) const {
    plist_t array = plist_dict_get_item(static_cast<plist_t>(root_.get()), std::string(key).c_str());
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) {
        return std::nullopt;
    }
    std::vector<Strings> result;
    const std::uint32_t count = plist_array_get_size(array);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(array, i);
        if (item == nullptr || plist_get_node_type(item) != PLIST_DICT) {
            return std::nullopt;
        }
        Strings entries;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(item, &iterator);
        while (iterator != nullptr) {
            char* name = nullptr;
            plist_t value = nullptr;
            // `name` comes back as an allocated copy to be freed here, while `value` stays part of
            // the tree. A null name marks the end.
            plist_dict_next_item(item, iterator, &name, &value);
            if (name == nullptr) {
                break;
            }
            std::string entryKey(name);
            std::free(name);
            auto text = textOf(value);
            if (!text) {
                // The iterator is a separate allocation, so this early return must free it as the
                // normal end of the loop does.
                std::free(iterator);
                return std::nullopt;
            }
            entries.emplace_back(std::move(entryKey), std::move(*text));
        }
        std::free(iterator);
        result.push_back(std::move(entries));
    }
    return result;
}

} // namespace rede
