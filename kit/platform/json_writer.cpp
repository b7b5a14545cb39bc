/*
 * Appends JSON tokens straight to a caller's string, with no document tree between. Strings are
 * copied in runs broken only at bytes the escape table marks. Numbers go through a stack buffer in
 * one of three forms, chosen by magnitude and by whether they are integral.
 */
#include "kit/platform/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace rede {
namespace {

// 0: write as is; otherwise the letter after the backslash, or 'u' for \u00XX.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> table{};
    // Every control character gets the long form first; the assignments below then replace those
    // that have a short one.
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

constexpr double twoTo63 = 9223372036854775808.0;

} // namespace

void appendJSONString(std::string& out, std::string_view utf8) {
    out.push_back('"');
    // Start of the text not copied yet. For a, newline, b the newline at index 1 flushes "a" and
    // moves `run` to 2; the append after the loop adds "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise
        // become a huge index.
        const char escape = escapes[static_cast<unsigned char>(utf8[i])];
        if (escape == 0) continue;
        out.append(utf8.data() + run, i - run);
        run = i + 1;
        if (escape != 'u') {
            const char pair[2] = {'\\', escape};
            out.append(pair, 2);
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        const auto c = static_cast<unsigned char>(utf8[i]);
        const char sequence[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(sequence, 6);
    }
    out.append(utf8.data() + run, utf8.size() - run);
    out.push_back('"');
}

void appendJSONNumber(std::string& out, double value) {
    // Thrown before anything is appended, which keeps `out` unchanged.
    if (!std::isfinite(value)) throw std::domain_error("JSON cannot hold a NaN or an infinite number");
    // Room for the longest result, 24 characters as in -1.7976931348623157e+308, so the
    // conversions below cannot run out of space.
    char buffer[32];
    std::to_chars_result result;
    // Both bounds are exclusive, so the cast fits; −2^63 itself takes the scientific branch. 3.0
    // comes out as 3, and −0.0 loses its sign in the cast.
    if (value > -twoTo63 && value < twoTo63 && std::floor(value) == value) {
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
    } else if (std::fabs(value) >= twoTo63) {
        // The shortest form of 8.192233720368548e20 is a bare integer; a
        // reader holding integers in 64 bits refuses that, never an exponent.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace rede
