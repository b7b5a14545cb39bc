/*
 * Collects diagnostics lines in memory so that a test can inspect them afterwards. write() appends
 * under a lock, and the queries work on a copy made by entries(), so a test may read while other
 * threads still write.
 */
#pragma once

#include "kit/platform/diagnostics.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rede::test {

// Keeps every line, of every severity, instead of writing it anywhere.
class CapturingDiagnostics final : public Diagnostics {
public:
    struct Entry {
        std::string category;
        Severity severity;
        std::string text;
    };

    // Claims that everything is shown, so code that asks before writing does not skip a line.
    bool shows(DiagnosticCategory, Severity) const override { return true; }
    void write(DiagnosticCategory category, Severity severity, std::string_view text) override {
        std::lock_guard lock(mutex_);
        // The text is a view that may not outlive the call, so the entry owns a copy.
        entries_.push_back({std::string(category.name), severity, std::string(text)});
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The texts of the warnings, in order.
    std::vector<std::string> warnings() const {
        std::vector<std::string> texts;
        for (const Entry& entry : entries())
            if (entry.severity == Severity::warning) texts.push_back(entry.text);
        return texts;
    }
    // Matches a substring of a single warning; other severities do not count.
    bool anyWarningHas(std::string_view text) const {
        const auto all = warnings();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace rede::test
