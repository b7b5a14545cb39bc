// The information window's property lists, read the way the
// window reads them: version strings and arrays of text dictionaries.
#include "mac/ui/property_list.hpp"
#include "fuzz/fuzz_support.hpp"

#include <string_view>

using namespace rede;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PropertyList list = PropertyList::parse(fuzz::text(data, size));
    (void)list.empty();
    (void)list.string("CFBundleShortVersionString");
    (void)list.string("CFBundleVersion");
    for (const std::string_view key : {"Setup", "Privacy", "Support"}) {
        if (const auto entries = list.arrayOfStringDictionaries(key))
            for (const auto& entry : *entries) REDE_FUZZ_CHECK(entry.size() <= size);
    }
    return 0;
}
