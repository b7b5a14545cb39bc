#include "kit/logs/text_set.hpp"

#include <algorithm>
#include <cstring>

namespace rede {

namespace {

constexpr std::size_t uuidLength = 36;
constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};
constexpr std::string_view hexDigits = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1; // upper case too: it would not come back the same
}

std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

TextSet::TextSet(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) insert(text);
}

bool TextSet::pack(std::string_view text, Packed& out) {
    if (text.size() != uuidLength) return false;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        if (std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end()) {
            if (text[i] != '-') return false;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return false;
        auto& byte = out[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return true;
}

std::string TextSet::unpack(const Packed& packed) {
    std::string out;
    out.reserve(uuidLength);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hexDigits[packed[i] >> 4]);
        out.push_back(hexDigits[packed[i] & 0xF]);
    }
    return out;
}

std::size_t TextSet::hash(const Packed& packed) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, packed.data(), 8);
    std::memcpy(&low, packed.data() + 8, 8);
    // Time-ordered UUIDs differ in few bits; mix both halves.
    return static_cast<std::size_t>(mixed(high ^ mixed(low)));
}

std::size_t TextSet::find(const Packed& packed) const {
    if (states_.empty()) return states_.size();
    const std::size_t mask = states_.size() - 1;
    for (std::size_t i = hash(packed) & mask;; i = (i + 1) & mask) {
        if (states_[i] == Slot::free) return states_.size();
        if (states_[i] == Slot::used && slots_[i] == packed) return i;
    }
}

void TextSet::rehash(std::size_t capacity) {
    std::vector<Packed> slots(capacity);
    std::vector<Slot> states(capacity, Slot::free);
    const std::size_t mask = capacity - 1;
    for (std::size_t j = 0; j < states_.size(); ++j) {
        if (states_[j] != Slot::used) continue;
        std::size_t i = hash(slots_[j]) & mask;
        while (states[i] != Slot::free) i = (i + 1) & mask;
        slots[i] = slots_[j];
        states[i] = Slot::used;
    }
    slots_ = std::move(slots);
    states_ = std::move(states);
    erasedCount_ = 0;
}

std::pair<TextSet::const_iterator, bool> TextSet::insert(std::string_view text) {
    Packed packed{};
    if (!pack(text, packed)) {
        auto [at, added] = texts_.emplace(text);
        return {const_iterator(this, states_.size(), at), added};
    }
    if (const std::size_t at = find(packed); at != states_.size()) return {const_iterator(this, at, texts_.end()), false};
    // At most three quarters taken, erased slots counted: every probe ends at a free slot.
    if ((packedCount_ + erasedCount_ + 1) * 4 > states_.size() * 3) {
        std::size_t capacity = std::max<std::size_t>(states_.size(), 8);
        while ((packedCount_ + 1) * 2 > capacity) capacity *= 2;
        rehash(capacity);
    }
    const std::size_t mask = states_.size() - 1;
    std::size_t i = hash(packed) & mask;
    while (states_[i] == Slot::used) i = (i + 1) & mask;
    if (states_[i] == Slot::erased) --erasedCount_;
    slots_[i] = packed;
    states_[i] = Slot::used;
    ++packedCount_;
    return {const_iterator(this, i, texts_.end()), true};
}

std::size_t TextSet::erase(std::string_view text) {
    Packed packed{};
    if (!pack(text, packed)) return texts_.erase(std::string(text));
    const std::size_t at = find(packed);
    if (at == states_.size()) return 0;
    states_[at] = Slot::erased;
    --packedCount_;
    ++erasedCount_;
    return 1;
}

bool TextSet::contains(std::string_view text) const {
    Packed packed{};
    if (!pack(text, packed)) return texts_.contains(std::string(text));
    return find(packed) != states_.size();
}

void TextSet::clear() {
    // Tool call sets are cleared at every task; they keep their small table.
    std::fill(states_.begin(), states_.end(), Slot::free);
    packedCount_ = 0;
    erasedCount_ = 0;
    texts_.clear();
}

void TextSet::reserve(std::size_t count) {
    std::size_t capacity = 8;
    while (count * 2 > capacity) capacity *= 2;
    if (capacity > states_.size()) rehash(capacity);
}

TextSet::const_iterator TextSet::begin() const {
    const_iterator it(this, 0, texts_.begin());
    it.skipFree();
    return it;
}

void TextSet::const_iterator::skipFree() {
    while (slot_ < set_->states_.size() && set_->states_[slot_] != Slot::used) ++slot_;
    if (slot_ == set_->states_.size()) text_ = set_->texts_.begin();
}

std::string TextSet::const_iterator::operator*() const {
    return slot_ < set_->states_.size() ? unpack(set_->slots_[slot_]) : *text_;
}

TextSet::const_iterator& TextSet::const_iterator::operator++() {
    if (slot_ < set_->states_.size()) {
        ++slot_;
        skipFree();
    } else {
        ++text_;
    }
    return *this;
}

bool operator==(const TextSet& a, const TextSet& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.states_.size(); ++i) {
        if (a.states_[i] == TextSet::Slot::used && b.find(a.slots_[i]) == b.states_.size()) return false;
    }
    return a.texts_ == b.texts_;
}

} // namespace rede
