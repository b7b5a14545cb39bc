// Character counting, clipping and UTF-8 checks on the texts of log lines,
// against a plain utf8proc walk over every scalar as the reference.
#include "kit/platform/text.hpp"
#include "measure/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The benchmark registrations below keep only the addresses of these three strings, so the strings
// stay at namespace scope and outlive every run started from main.
const std::string asciiTitle = "Fix the flaky retry test in the session log parser and add a regression case";
// The repeated line is 68 bytes, so the loop stops after 59 copies with 4,012 bytes. Each \r\n
// pair is one grapheme cluster, which makes 3,953 characters.
const std::string asciiStep = [] {
    std::string s;
    while (s.size() < 4000) s += "Running cargo test --workspace -- --nocapture in /home/dev/project\r\n";
    return s;
}();
// 26 three-byte scalars and one four-byte emoji: 82 bytes but 27 characters, so a byte length
// cannot stand in for the count here.
const std::string cjkTitle = "\u4fee\u590d\u4f1a\u8bdd\u65e5\u5fd7\u89e3\u6790\u5668\u4e2d\u4e0d\u7a33\u5b9a\u7684"
                             "\u91cd\u8bd5\u6d4b\u8bd5\uff0c\u5e76\u8865\u5145\u56de\u5f52\u7528\u4f8b\U0001F680";

// Every scalar through utf8proc, no shortcuts.
std::size_t referenceCount(const std::string& text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    // No scalar precedes the first one, and -1 says so: the first scalar then counts without a
    // break test. The state has to last across the whole walk, since some clusters, such as flag
    // pairs, depend on more than two neighbours.
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t count = 0;
    while (left > 0) {
        utf8proc_int32_t c;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        // An invalid sequence gives a negative n, which would move p backwards; the count ends
        // there and covers only the text before it.
        if (n <= 0) break;
        // A scalar adds to the count only where a new cluster begins: "e" followed by a combining
        // accent counts 1, and \r\n counts 1.
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) ++count;
        previous = c;
        p += n;
        left -= n;
    }
    return count;
}

void countOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::text::characterCount(*text));
}
void countReference(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(referenceCount(*text));
}
BENCHMARK_CAPTURE(countOurs, asciiTitle, &asciiTitle);
BENCHMARK_CAPTURE(countReference, asciiTitle, &asciiTitle);
BENCHMARK_CAPTURE(countOurs, asciiStep, &asciiStep);
BENCHMARK_CAPTURE(countReference, asciiStep, &asciiStep);
BENCHMARK_CAPTURE(countOurs, cjkTitle, &cjkTitle);
BENCHMARK_CAPTURE(countReference, cjkTitle, &cjkTitle);

// Limit checks stop early; the reference counts everything and compares.
void fitsOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::text::fitsIn(*text, 120));
}
void fitsReference(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(referenceCount(*text) <= 120);
}
// Lines of 67 characters put the limit of 120 inside the second of 59 lines, so an early stop has
// nearly the whole text to save.
BENCHMARK_CAPTURE(fitsOurs, asciiStep, &asciiStep);
BENCHMARK_CAPTURE(fitsReference, asciiStep, &asciiStep);

void clipOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::text::clipped(*text, 80));
}
// Only asciiStep is longer than 80 characters; the titles have 76 and 27 and measure the case
// where nothing needs cutting.
BENCHMARK_CAPTURE(clipOurs, asciiTitle, &asciiTitle);
BENCHMARK_CAPTURE(clipOurs, asciiStep, &asciiStep);
BENCHMARK_CAPTURE(clipOurs, cjkTitle, &cjkTitle);

void validateOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::text::validUTF8(*text));
}
// Scalar by scalar, replacing what utf8proc refuses.
std::string referenceRepair(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {
            // One refused byte becomes the three bytes of U+FFFD and the walk moves on by one, so
            // it always ends: "a", 0xFF, "b" turns into five bytes. Such growth can exceed the
            // reserved size, and the string then reallocates.
            out += "\uFFFD";
            n = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return out;
}
void validateReference(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(referenceRepair(*text));
}
BENCHMARK_CAPTURE(validateOurs, asciiStep, &asciiStep);
BENCHMARK_CAPTURE(validateReference, asciiStep, &asciiStep);

void trimOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::text::trimmed(*text));
}
BENCHMARK_CAPTURE(trimOurs, asciiStep, &asciiStep);

} // namespace

int main(int argc, char** argv) { return rede::bench::runWithRatios(argc, argv); }
