/*
 * Keeps texts in two places: what pack accepts becomes 16 bytes in an open-addressed table, and
 * the rest goes to an ordinary string set. insert, erase and contains pack first and then work on
 * one side only, so a text is never held twice. find reports an absent text as the slot count, and
 * iterators use that same number to mean that they have moved on to the strings. Capacities are
 * powers of two, which the index masks rely on.
 */
#include "kit/logs/text_set.hpp"

#include <algorithm>
#include <cstring>

namespace rede {

namespace {

constexpr std::size_t uuidLength = 36;
constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};
constexpr std::string_view hexDigits = "0123456789abcdef";

// Nibble values of lower-case hex digits; anything else, upper case too
// (it would not come back the same), has the high bit set.
constexpr auto hexValues = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0x80);
    for (std::size_t i = 0; i < hexDigits.size(); ++i)
        t[static_cast<unsigned char>(hexDigits[i])] = static_cast<std::uint8_t>(i);
    return t;
}();

// Where each byte's two digits begin in the written form.
constexpr std::array<std::uint8_t, 16> digitPairs{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// Every step can be undone, so different inputs give different results. The shifts carry high bits
// down to the low ones, which are what a slot mask keeps.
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

// Accepts only the exact form that unpack writes, so a packed text comes back unchanged. On false,
// out may already be overwritten and must not be used.
bool TextSet::pack(std::string_view text, Packed& out) {
    // Every insert and lookup packs first, most of them real UUIDs: no branch per digit.
    if (text.size() != uuidLength) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (in[hyphens[0]] != '-' || in[hyphens[1]] != '-' || in[hyphens[2]] != '-' || in[hyphens[3]] != '-') return false;
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < digitPairs.size(); ++i) {
        const std::uint8_t high = hexValues[in[digitPairs[i]]];
        const std::uint8_t low = hexValues[in[digitPairs[i] + 1]];
        bad |= high | low;
        // The digits a7 give 10 << 4 | 7, which is 0xA7. An invalid digit gives a meaningless byte
        // here, but its high bit stays in bad and fails the whole text after the loop.
        out[i] = static_cast<std::uint8_t>(high << 4 | (low & 0xF));
    }
    return (bad & 0x80) == 0;
}

std::string TextSet::unpack(const Packed& packed) {
    std::string out;
    out.reserve(uuidLength);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        // These bytes follow a hyphen, the same places where digitPairs skips a position.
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

TextSet::TextSet(const TextSet& other) : table_(other.table_ ? std::make_unique<Table>(*other.table_) : nullptr) {}

TextSet& TextSet::operator=(const TextSet& other) {
    if (this != &other) table_ = other.table_ ? std::make_unique<Table>(*other.table_) : nullptr;
    return *this;
}

TextSet::~TextSet() = default;

TextSet::Table& TextSet::table() {
    if (!table_) table_ = std::make_unique<Table>();
    return *table_;
}

std::size_t TextSet::size() const { return table_ ? table_->packedCount + table_->texts.size() : 0; }

// Returns the slot count when the text is absent, which is 0 before any slot exists. Erased slots
// are stepped over because the text may lie beyond them; only a free slot ends a failed search.
// With 8 slots, a probe starting at 6 goes on to 7 and then 0.
std::size_t TextSet::find(const Packed& packed) const {
    if (slotCount() == 0) return 0;
    const auto& states = table_->states;
    const std::size_t mask = states.size() - 1;
    for (std::size_t i = hash(packed) & mask;; i = (i + 1) & mask) {
        if (states[i] == Slot::free) return states.size();
        if (states[i] == Slot::used && table_->slots[i] == packed) return i;
    }
}

// The capacity must be a power of two and larger than the number of used slots, or probes would
// not end. Erased slots are left behind, so a rebuild at the same capacity still frees room. Slot
// indexes change, so iterators standing in the table no longer hold.
void TextSet::rehash(std::size_t capacity) {
    Table& t = table();
    std::vector<Packed> slots(capacity);
    std::vector<Slot> states(capacity, Slot::free);
    const std::size_t mask = capacity - 1;
    for (std::size_t j = 0; j < t.states.size(); ++j) {
        if (t.states[j] != Slot::used) continue;
        std::size_t i = hash(t.slots[j]) & mask;
        while (states[i] != Slot::free) i = (i + 1) & mask;
        slots[i] = t.slots[j];
        states[i] = Slot::used;
    }
    t.slots = std::move(slots);
    t.states = std::move(states);
    t.erasedCount = 0;
}

std::pair<TextSet::const_iterator, bool> TextSet::insert(std::string_view text) {
    Table& t = table();
    Packed packed{};
    if (!pack(text, packed)) {
        auto [at, added] = t.texts.emplace(text);
        return {const_iterator(this, t.states.size(), at), added};
    }
    if (const std::size_t at = find(packed); at != t.states.size()) return {const_iterator(this, at, {}), false};
    // At most three quarters taken, erased slots counted: every probe ends at a free slot.
    if ((t.packedCount + t.erasedCount + 1) * 4 > t.states.size() * 3) {
        // With 8 slots and 6 used, a seventh text gives 28 > 24 and the capacity becomes 16. With
        // 2 used and 4 erased the sum is the same, but 3 * 2 fits in 8, so the table is only
        // rebuilt.
        std::size_t capacity = std::max<std::size_t>(t.states.size(), 8);
        while ((t.packedCount + 1) * 2 > capacity) capacity *= 2;
        rehash(capacity);
    }
    const std::size_t mask = t.states.size() - 1;
    std::size_t i = hash(packed) & mask;
    while (t.states[i] == Slot::used) i = (i + 1) & mask;
    // find has already ruled out a duplicate further on, so an erased slot can be taken again.
    if (t.states[i] == Slot::erased) --t.erasedCount;
    t.slots[i] = packed;
    t.states[i] = Slot::used;
    ++t.packedCount;
    return {const_iterator(this, i, {}), true};
}

std::size_t TextSet::erase(std::string_view text) {
    if (!table_) return 0;
    Table& t = *table_;
    Packed packed{};
    if (!pack(text, packed)) return t.texts.erase(std::string(text));
    const std::size_t at = find(packed);
    if (at == t.states.size()) return 0;
    // Marking the slot free instead would cut the probe path to texts placed after it.
    t.states[at] = Slot::erased;
    --t.packedCount;
    ++t.erasedCount;
    return 1;
}

bool TextSet::contains(std::string_view text) const {
    if (!table_) return false;
    Packed packed{};
    if (!pack(text, packed)) return table_->texts.contains(std::string(text));
    return find(packed) != table_->states.size();
}

void TextSet::clear() {
    // Tool call sets are cleared at every task; they keep their small table.
    if (!table_) return;
    // Old bytes stay in slots; they are read only while the state is used.
    std::fill(table_->states.begin(), table_->states.end(), Slot::free);
    table_->packedCount = 0;
    table_->erasedCount = 0;
    table_->texts.clear();
}

// Sizes the table to be at most half full with count packed texts: 100 needs 256 slots, as 200
// exceeds 128. It never shrinks the table.
void TextSet::reserve(std::size_t count) {
    if (count == 0) return;
    std::size_t capacity = 8;
    while (count * 2 > capacity) capacity *= 2;
    if (capacity > slotCount()) rehash(capacity);
}

TextSet::const_iterator TextSet::begin() const {
    if (!table_) return end();
    const_iterator it(this, 0, table_->texts.begin());
    it.skipFree();
    return it;
}

TextSet::const_iterator TextSet::end() const {
    // Without a table, begin and end are both slot 0 with an empty text iterator, and so compare
    // equal.
    return table_ ? const_iterator(this, table_->states.size(), table_->texts.end()) : const_iterator(this, 0, {});
}

// Stops at the next used slot. On leaving the table it starts the strings, so an iterator already
// among them must not come here, or it would go back to the first.
void TextSet::const_iterator::skipFree() {
    const auto& states = set_->table_->states;
    while (slot_ < states.size() && states[slot_] != Slot::used) ++slot_;
    if (slot_ == states.size()) text_ = set_->table_->texts.begin();
}

std::string TextSet::const_iterator::operator*() const {
    return slot_ < set_->slotCount() ? unpack(set_->table_->slots[slot_]) : *text_;
}

TextSet::const_iterator& TextSet::const_iterator::operator++() {
    if (slot_ < set_->slotCount()) {
        ++slot_;
        skipFree();
    } else {
        ++text_;
    }
    return *this;
}

// With equal sizes, finding every packed text of a in b and comparing the string sets is enough; b
// needs no walk of its own. Equal non-zero sizes also mean that both tables exist.
bool operator==(const TextSet& a, const TextSet& b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    for (std::size_t i = 0; i < a.slotCount(); ++i) {
        if (a.table_->states[i] == TextSet::Slot::used && b.find(a.table_->slots[i]) == b.slotCount()) return false;
    }
    const auto& bTexts = b.table_->texts;
    return a.table_->texts == bTexts;
}

} // namespace rede
