/*
 * Joins the parts of a diagnostic statement into one string and hands it to the target when the
 * temporary line is destroyed; the syslog target then sends it as one message.
 */
#include "kit/platform/diagnostics.hpp"

#include <syslog.h>

namespace rede {

DiagnosticLine::~DiagnosticLine() {
    if (target_) target_->write(category_, severity_, text_);
}

DiagnosticLine& DiagnosticLine::operator<<(std::string_view part) {
    if (!target_) return *this;
    if (!text_.empty()) text_ += ' ';
    text_ += part;
    return *this;
}

bool SyslogDiagnostics::shows(DiagnosticCategory, Severity severity) const { return severity != Severity::debug; }

void SyslogDiagnostics::write(DiagnosticCategory category, Severity severity, std::string_view text) {
    if (!shows(category, severity)) return;
    // Rede's warnings concern what it reads, not the machine's health: notice.
    const int priority = severity == Severity::warning ? LOG_NOTICE : LOG_INFO;
    // A string_view need not end in a null byte, so its length goes along as the precision.
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

} // namespace rede
