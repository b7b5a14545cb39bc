#pragma once

#include "kit/platform/timer_scheduler.hpp"
#include "mac/sources/directory_picker.hpp"

class QObject;

namespace rede {

// Repeating timers on the Qt event loop of the main thread.
class QtTimerScheduler final : public TimerScheduler {
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, std::function<void()> fire) override;
};

// Qt's own texts (dialog buttons, the folder dialog's labels) in the
// language Rede speaks, where the translations are installed; false where not.
// The translator belongs to the application from then on.
bool installQtTranslations(QObject& application);

// Qt's own folder dialog, which can show hidden folders such as ~/.claude and ~/.codex.
class FileDialogDirectoryPicker final : public DirectoryPicker {
public:
    std::optional<std::string> pick(const DirectoryPickerRequest& request) override;
};

} // namespace rede
