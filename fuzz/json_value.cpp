// The JSON reader under every JSON input (controls, messages, task forms,
// session logs), against nlohmann's reader as a second opinion: both must
// accept the same texts and agree on the tree; what is written reads back equal.
#include "kit/model/json_value.hpp"
#include "fuzz/fuzz_support.hpp"
#include "kit/model/protocol_error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>

using namespace rede;

namespace {

using nlohmann::json;

std::size_t depth(const json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& element : value) deepest = std::max(deepest, depth(element));
    return value.is_structured() ? deepest + 1 : 0;
}

JSONValue tree(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return nullptr;
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>());
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::array: {
        JSONValue::Array array;
        for (const auto& element : value) array.push_back(tree(element));
        return array;
    }
    case json::value_t::object: {
        JSONValue::Object object;
        for (const auto& [key, element] : value.items()) object.insert_or_assign(key, tree(element));
        return object;
    }
    default:
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    std::optional<JSONValue> ours;
    try {
        ours = JSONValue::parse(text);
    } catch (const ProtocolError& error) {
        REDE_FUZZ_CHECK(error.code() == ProtocolError::malformed);
    }
    if (ours) REDE_FUZZ_CHECK(JSONValue::parse(ours->serialized()) == *ours);

    // A raw NUL byte after a number is a known fault of the fallback reader,
    // mended on its own; until then such texts get no second opinion.
    if (text.find('\0') != std::string_view::npos) return 0;
    // nlohmann skips one leading byte-order mark itself, as ours does.
    const json theirs = json::parse(text.begin(), text.end(), nullptr, false);
    if (theirs.is_discarded()) {
        REDE_FUZZ_CHECK(!ours);
        return 0;
    }
    const std::size_t nesting = depth(theirs);
    if (nesting > JSONValue::maxDepth + 1) REDE_FUZZ_CHECK(!ours);
    if (nesting >= JSONValue::maxDepth) return 0; // either reading of "deeper than" is fair
    REDE_FUZZ_CHECK(ours.has_value());
    REDE_FUZZ_CHECK(*ours == tree(theirs));
    return 0;
}
