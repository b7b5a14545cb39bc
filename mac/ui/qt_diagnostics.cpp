/*
 * Routes diagnostic lines to Qt logging categories that are created on demand and kept as long as
 * the object lives. `shows` and `write` both fetch the category through `qtCategory` and ask
 * `enabled`, so they apply the same test. The mutex guards just the lookup; the returned reference
 * is used after it is released.
 */
#include "mac/ui/qt_diagnostics.hpp"

#include <QDebug>
#include <QString>

namespace rede {

namespace {

bool enabled(const QLoggingCategory& category, Severity severity) {
    switch (severity) {
    case Severity::debug:
        return category.isDebugEnabled();
    case Severity::info:
        return category.isInfoEnabled();
    case Severity::warning:
        return category.isWarningEnabled();
    }
    return false;
}

} // namespace

const QLoggingCategory& QtDiagnostics::qtCategory(DiagnosticCategory category) const {
    std::lock_guard lock(mutex_);
    auto found = categories_.find(category.name);
    if (found == categories_.end()) {
        // The entry goes in first, since the category needs the address of the stored key. Map
        // nodes do not move, so that address and the returned reference survive later insertions.
        found = categories_.emplace(std::string(category.name), nullptr).first;
        found->second = std::make_unique<QLoggingCategory>(found->first.c_str(), QtWarningMsg);
    }
    return *found->second;
}

bool QtDiagnostics::shows(DiagnosticCategory category, Severity severity) const {
    return enabled(qtCategory(category), severity);
}

void QtDiagnostics::write(DiagnosticCategory category, Severity severity, std::string_view text) {
    const QLoggingCategory& qt = qtCategory(category);
    // Tested before the conversion, so a hidden line costs no QString.
    if (!enabled(qt, severity)) return;
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMessageLogger logger;
    switch (severity) {
    case Severity::debug:
        logger.debug(qt).noquote() << message;
        break;
    case Severity::info:
        logger.info(qt).noquote() << message;
        break;
    case Severity::warning:
        logger.warning(qt).noquote() << message;
        break;
    }
}

} // namespace rede
