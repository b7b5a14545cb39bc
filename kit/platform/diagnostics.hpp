#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace rede {

enum class Severity { debug, info, warning };

// A named stream of lines, such as "rede.logs"; its owner decides which
// severities of it are shown.
struct DiagnosticCategory {
    std::string_view name;
};

class Diagnostics;

// One line, built from parts separated by spaces and written when the
// statement ends. Nothing is formatted when its category does not show the
// severity.
class DiagnosticLine {
public:
    DiagnosticLine(Diagnostics* target, DiagnosticCategory category, Severity severity)
        : target_(target), category_(category), severity_(severity) {}
    ~DiagnosticLine();
    DiagnosticLine(const DiagnosticLine&) = delete;
    DiagnosticLine& operator=(const DiagnosticLine&) = delete;

    DiagnosticLine& operator<<(std::string_view part);
    DiagnosticLine& operator<<(const char* part) { return *this << std::string_view(part); }
    DiagnosticLine& operator<<(const std::string& part) { return *this << std::string_view(part); }
    DiagnosticLine& operator<<(bool value) { return *this << std::string_view(value ? "true" : "false"); }
    template <std::integral T>
    DiagnosticLine& operator<<(T value) {
        if (target_) *this << std::string_view(std::to_string(value));
        return *this;
    }

private:
    Diagnostics* target_; // null: nobody reads this line
    DiagnosticCategory category_;
    Severity severity_;
    std::string text_;
};

// Where diagnostics go: lines for whoever looks into a problem, never what
// the user must see (that is the status line). Never a key, an invitation,
// the bytes of a value or a task's title. Safe to use from any thread.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual bool shows(DiagnosticCategory category, Severity severity) const = 0;
    virtual void write(DiagnosticCategory category, Severity severity, std::string_view text) = 0;

    DiagnosticLine debug(DiagnosticCategory category) { return line(category, Severity::debug); }
    DiagnosticLine info(DiagnosticCategory category) { return line(category, Severity::info); }
    DiagnosticLine warning(DiagnosticCategory category) { return line(category, Severity::warning); }

private:
    DiagnosticLine line(DiagnosticCategory category, Severity severity) {
        return DiagnosticLine(shows(category, severity) ? this : nullptr, category, severity);
    }
};

// syslog(3): what a program without a desktop of its own has. Only the info
// and warning lines go out, as they are written.
class SyslogDiagnostics final : public Diagnostics {
public:
    bool shows(DiagnosticCategory category, Severity severity) const override;
    void write(DiagnosticCategory category, Severity severity, std::string_view text) override;
};

} // namespace rede
