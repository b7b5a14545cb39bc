/*
 * Converts the instant to local fields and takes the offset from them, so daylight saving time in
 * effect at that instant is included.
 */
#include "kit/presentation/time_zone.hpp"

#include <ctime>

namespace rede {

std::int64_t SystemTimeZone::utcOffset(std::int64_t unixSeconds) const {
    static_assert(sizeof(std::time_t) == sizeof(std::int64_t), "64-bit time_t expected");
    const std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (localtime_r(&when, &fields) == nullptr) {
        return 0;
    }
    return fields.tm_gmtoff;
}

} // namespace rede
