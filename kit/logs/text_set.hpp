#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace rede {

// A set of texts a parser has seen (message, turn and tool call ids). A
// session holds one per message, and most are UUIDs written in lower case:
// those are kept as their 16 bytes in one open-addressed table instead of a
// string and a hash node each, about a fifth of the room. Any other text is
// kept as it is. Iteration gives every text back exactly as inserted, in no
// particular order.
class TextSet {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        std::string operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return slot_ == other.slot_ && (slot_ != set_->slotCount() || text_ == other.text_);
        }

    private:
        friend class TextSet;
        const_iterator(const TextSet* set, std::size_t slot, std::unordered_set<std::string>::const_iterator text)
            : set_(set), slot_(slot), text_(text) {}
        void skipFree();

        const TextSet* set_;
        std::size_t slot_; // states_.size() once past the table, then in `texts_`
        std::unordered_set<std::string>::const_iterator text_;
    };

    TextSet() = default;
    TextSet(std::initializer_list<std::string_view> texts);
    TextSet(const TextSet& other);
    TextSet& operator=(const TextSet& other);
    TextSet(TextSet&&) noexcept = default;
    TextSet& operator=(TextSet&&) noexcept = default;
    ~TextSet();

    // The bool tells whether the text was new.
    std::pair<const_iterator, bool> insert(std::string_view text);
    std::pair<const_iterator, bool> emplace(std::string_view text) { return insert(text); }
    std::size_t erase(std::string_view text);
    bool contains(std::string_view text) const;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();
    void reserve(std::size_t count);

    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const TextSet& a, const TextSet& b);

private:
    using Packed = std::array<std::uint8_t, 16>;
    enum class Slot : std::uint8_t { free, used, erased };

    // Made on the first insert: a parser holds four sets, most of them empty.
    struct Table {
        std::vector<Packed> slots;
        std::vector<Slot> states;
        std::size_t packedCount = 0;
        std::size_t erasedCount = 0;
        std::unordered_set<std::string> texts;
    };

    static bool pack(std::string_view text, Packed& out);
    static std::string unpack(const Packed& packed);
    static std::size_t hash(const Packed& packed);
    std::size_t slotCount() const { return table_ ? table_->states.size() : 0; }
    // The slot holding `packed`, or slotCount().
    std::size_t find(const Packed& packed) const;
    void rehash(std::size_t capacity);
    Table& table();

    std::unique_ptr<Table> table_;
};

} // namespace rede
