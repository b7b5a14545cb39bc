#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/logs/log_directory_observer.hpp"
#include "kit/presentation/task_visibility.hpp"
#include "mac/peripheral/error_text.hpp"
#include "mac/peripheral/peripheral_log.hpp"
#include "mac/sources/application_support.hpp"
#include "mac/sources/live_agent_source.hpp"
#include "mac/sources/log_directories.hpp"

#include <stdexcept>

namespace rede {

namespace {

constexpr std::string_view cacheNotClearedText = "游标缓存未能清除 · 请检查 Application Support 中 Rede 的目录权限";

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

} // namespace

MacPeripheral::MacPeripheral(Services services) : services_(std::move(services)) {
    if (!services_.makeManager) throw std::invalid_argument("MacPeripheral needs a peripheral manager factory");
    if (!services_.makeSource) {
        if (!services_.fileEvents) throw std::invalid_argument("MacPeripheral needs a file-system event source");
        services_.makeSource = [&files = services_.fileSystem, &queue = services_.mainQueue, &clock = services_.clock,
                                &events = *services_.fileEvents, support = services_.applicationSupport](
                                   const LogDirectories& directories, bool cacheEnabled) -> std::unique_ptr<AgentSource> {
            std::optional<std::string> cache;
            if (cacheEnabled) cache = sessionCursorsFolder(support);
            return std::make_unique<LiveAgentSource>(directories, std::move(cache),
                                                     LogDirectoryObserver::Environment{files, queue, clock, events});
        };
    }

    logCacheEnabled_ = services_.settings.boolValue(cacheSettingKey).value_or(false);
    directories_ = std::make_unique<LogDirectories>(services_.applicationSupport, services_.fileSystem);
    source_ = services_.makeSource(*directories_, logCacheEnabled_);

    setUpPairing();
    manager_ = services_.makeManager(*this);
    attachSource();
    maintenance_ = services_.timers.scheduleRepeating(tickInterval, [weak = std::weak_ptr<MacPeripheral*>(self_)] {
        if (auto self = weak.lock()) (*self)->tick();
    });
}

MacPeripheral::~MacPeripheral() {
    // Callbacks still held by the timer or the source find nothing from here on.
    self_.reset();
    maintenance_.reset();
    if (source_) source_->stop();
}

Observation MacPeripheral::addObserver(std::function<void(Property)> observer) {
    return observers_.add(std::move(observer));
}

void MacPeripheral::setStatus(std::string status) {
    if (status != status_) qCDebug(peripheralLog) << "status" << status.c_str();
    assign(Property::status, status_, std::move(status));
}

// --- the source ------------------------------------------------------------------

void MacPeripheral::attachSource() {
    source_->setOnTasks([weak = std::weak_ptr<MacPeripheral*>(self_)](std::vector<RedeTask> tasks) {
        if (auto self = weak.lock()) (*self)->receiveTasks(std::move(tasks));
    });
    assign(Property::sourceHealth, sourceHealth_, source_->health());
    source_->start();
}

void MacPeripheral::receiveTasks(std::vector<RedeTask> tasks) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    setTasks(TaskVisibility::visible(tasks, false));
    assign(Property::sourceHealth, sourceHealth_, source_->health());
    publishChanges();
}

void MacPeripheral::reloadSources() {
    setTasks({});
    // The old source was stopped by the caller; its late deliveries must not land.
    source_->setOnTasks({});
    source_ = services_.makeSource(*directories_, logCacheEnabled_);
    attachSource();
    publishChanges();
}

// --- the three switches ------------------------------------------------------------

void MacPeripheral::setEnabled(bool enabled) {
    assign(Property::enabled, enabled_, enabled);
    if (enabled) {
        startAdvertising();
        publishSnapshot("resync");
    } else {
        if (manager_) manager_->stopAdvertising();
        pending_.clear();
        setStatus("任务推送已暂停");
    }
}

void MacPeripheral::setTasks(std::vector<RedeTask> tasks) {
    if (tasks == tasks_) return;
    publicationClean_ = false;
    tasks_ = std::move(tasks);
    notify(Property::tasks);
}

void MacPeripheral::setHideCommandDetails(bool hide) {
    if (hide != hideCommandDetails_) publicationClean_ = false;
    assign(Property::hideCommandDetails, hideCommandDetails_, hide);
    publishChanges();
}

void MacPeripheral::setLogCacheEnabled(bool enabled) {
    if (enabled == logCacheEnabled_) return;
    assign(Property::logCacheEnabled, logCacheEnabled_, enabled);
    services_.settings.setBool(cacheSettingKey, enabled);
    source_->stop();
    if (!enabled) {
        try {
            clearCursorCache();
        } catch (const std::exception&) {
            setStatus(std::string(cacheNotClearedText));
        }
    }
    reloadSources();
}

// --- directories ---------------------------------------------------------------------

std::string MacPeripheral::directoryLabel(Agent agent) const {
    if (auto error = directories_->errors().find(agent); error != directories_->errors().end()) return error->second;
    if (auto grant = directories_->grants().find(agent); grant != directories_->grants().end())
        return lastPathComponent(grant->second.url()) + " · 只读授权";
    return "未选择日志目录";
}

void MacPeripheral::removeDirectory(Agent agent) {
    try {
        directories_->bookmarks().remove(agent);
    } catch (const std::exception&) {
        setStatus("无法移除目录授权");
        return;
    }
    source_->stop();
    directories_->grants().erase(agent);
    directories_->errors().erase(agent);
    try {
        clearCursorCache();
    } catch (const std::exception&) {
        setStatus(std::string(cacheNotClearedText));
    }
    reloadSources();
}

bool MacPeripheral::chooseDirectory(Agent agent, DirectoryPicker& picker) {
    return rede::chooseDirectory(agent, *directories_, source_.get(), picker);
}

void MacPeripheral::clearCursorCache() const {
    LogDirectories::clearCursorCache(services_.applicationSupport, services_.fileSystem);
}

// --- the session -------------------------------------------------------------------------

void MacPeripheral::endSession(bool keepPending) {
    if (central_) qCDebug(peripheralLog) << "session ended" << central_->identifier.c_str() << "keep queue" << keepPending;
    cipher_.reset();
    currentPhone_.reset();
    central_.reset();
    assign(Property::sessionActive, sessionActive_, false);
    handshakeDeadline_ = 0;
    taskNotifyLength_.reset();
    controlAssembler_.reset();
    lastTasks_.clear();
    lastHealth_.clear();
    lastTally_.reset();
    publicationClean_ = false;
    seq_ = 0;
    messageID_ = 0;
    if (!keepPending) pending_.clear();
}

void MacPeripheral::refreshCentral(const Central& central) {
    if (central_ && central_->identifier == central.identifier) central_ = central;
    if (pairingCentral_ && pairingCentral_->identifier == central.identifier) pairingCentral_ = central;
}

} // namespace rede
