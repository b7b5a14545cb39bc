#pragma once

#include "kit/platform/diagnostics.hpp"

#include <QLoggingCategory>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rede {

// Diagnostics through Qt's logging: one QLoggingCategory per category,
// showing warnings and hiding info and debug lines unless QT_LOGGING_RULES
// (or QLoggingCategory::setFilterRules) says otherwise. Qt writes them to
// standard error.
class QtDiagnostics final : public Diagnostics {
public:
    QtDiagnostics() = default;
    QtDiagnostics(const QtDiagnostics&) = delete;
    QtDiagnostics& operator=(const QtDiagnostics&) = delete;

    bool shows(DiagnosticCategory category, Severity severity) const override;
    void write(DiagnosticCategory category, Severity severity, std::string_view text) override;

private:
    const QLoggingCategory& qtCategory(DiagnosticCategory category) const;

    mutable std::mutex mutex_;
    // Made at first use; a QLoggingCategory keeps a pointer to its name, the key.
    mutable std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>> categories_;
};

} // namespace rede
