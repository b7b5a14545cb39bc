/*
 * Keeps booleans in QSettings under UTF-8 keys, passed with their length because a string view
 * need not end in a null. A missing key reads as nothing, which callers can tell from a stored
 * false.
 */
#pragma once

#include "mac/peripheral/settings_store.hpp"

#include <QSettings>

namespace rede {

// The user's lasting settings in Qt's per-user store (~/.config/ved.iver.uva/Rede.conf).
class QSettingsStore final : public SettingsStore {
public:
    QSettingsStore() : settings_(QStringLiteral("ved.iver.uva"), QStringLiteral("Rede")) {}

    std::optional<bool> boolValue(std::string_view key) const override {
        const QVariant value = settings_.value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
        if (!value.isValid()) {
            return std::nullopt;
        }
        return value.toBool();
    }
    void setBool(std::string_view key, bool value) override {
        settings_.setValue(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), value);
        // Without this the change would reach the disk only later, from the event loop or the
        // destructor of `settings_`.
        settings_.sync();
    }

private:
    QSettings settings_;
};

} // namespace rede
