#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/platform/date.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace rede {

// A status text's position in TaskStatus (queued 0 … unknown 6), or 7 for a
// text that is none of the seven raw values.
inline constexpr std::size_t unrecognisedStatusIndex = 7;

inline std::size_t statusIndex(const RedeTask& task) {
    const auto known = task.knownStatus();
    return known ? static_cast<std::size_t>(*known) : unrecognisedStatusIndex;
}

// Dates compared through this key keep every sort a strict weak order: NaN
// sorts as the oldest possible date instead of comparing false both ways.
inline double dateKey(Date date) {
    const double value = date.sinceReference;
    return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}

} // namespace rede
