/*
 * Joins the task source, the phone link and the user's switches, and passes events between them.
 * Source deliveries are filtered, stored as properties and published to the phone through the
 * frame queue; the stack's callbacks go to the service, the request handler or the queue. A timer
 * repeats the filtering and ends whatever has expired. Replacing the source follows a fixed order:
 * stop the old one, change the grants or the cache, then rebuild and attach. Callbacks given to
 * the source and the timer go through a weak pointer, so late ones find nothing.
 */
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/logs/log_directory_observer.hpp"
#include "kit/logs/observed_task_window.hpp"
#include "kit/platform/path.hpp"
#include "kit/presentation/task_visibility.hpp"
#include "mac/peripheral/peripheral_log.hpp"
#include "mac/peripheral/status_text.hpp"
#include "mac/sources/application_support.hpp"
#include "mac/sources/live_agent_source.hpp"
#include "mac/sources/log_directories.hpp"

#include <functional>
#include <stdexcept>

namespace rede {

// The health callback looks up source_ when it is called, so it follows each source swap, but it
// must not run before source_ is set further down.
MacPeripheral::MacPeripheral(Services services)
    : services_(std::move(services)), publisher_({properties_, session_, queue_, services_.clock, services_.hostName,
                                                  services_.diagnostics, [this] { return source_->health(); }}),
      pairing_({properties_, session_, queue_, services_.clock, services_.hostName, services_.secrets, services_.random,
                services_.keychainWorker ? *services_.keychainWorker : inlineKeychain_},
               pairingEvents()) {
    if (!services_.makeManager) throw std::invalid_argument("MacPeripheral needs a peripheral manager factory");
    if (!services_.makeSource) {
        if (!services_.fileEvents) throw std::invalid_argument("MacPeripheral needs a file-system event source");
        // The factory is kept and runs again on each reload, so it captures the services by
        // reference and takes the cache switch as an argument instead of fixing its value here.
        services_.makeSource = [&files = services_.fileSystem, &queue = services_.mainQueue, &clock = services_.clock,
                                &events = *services_.fileEvents, &diagnostics = services_.diagnostics,
                                support =
                                    services_.applicationSupport](const LogDirectories& directories,
                                                                  bool cacheEnabled) -> std::unique_ptr<AgentSource> {
            std::optional<std::string> cache;
            if (cacheEnabled) cache = sessionCursorsFolder(support);
            return std::make_unique<LiveAgentSource>(
                directories, std::move(cache),
                LogDirectoryObserver::Environment{files, queue, clock, events, diagnostics});
        };
    }

    // Registered before pairing and the service start, so that status changes made during start-up
    // are logged too.
    statusLog_ = properties_.addObserver([this](Property changed) {
        if (changed == Property::status) services_.diagnostics.debug(peripheralLog) << "status" << properties_.status();
    });
    // A missing setting counts as off. The property has to be set before the source is built,
    // because the factory call below reads it back through logCacheEnabled().
    properties_.setLogCacheEnabled(services_.settings.boolValue(cacheSettingKey).value_or(false));
    directories_ = std::make_unique<LogDirectories>(services_.applicationSupport, services_.fileSystem);
    source_ = services_.makeSource(*directories_, logCacheEnabled());

    pairing_.setUp();
    // The factory must not report stack events from inside this call: most callbacks go to
    // requests_ or service_, which are only built below and need the manager themselves.
    manager_ = services_.makeManager(*this);
    queue_.setManager(*manager_);
    requests_.emplace(PhoneRequests::Context{*manager_, properties_, session_, services_.clock}, requestEvents());
    service_.emplace(PeripheralService::Context{*manager_, properties_, session_, queue_, services_.diagnostics},
                     serviceEvents());
    attachSource();
    maintenance_ = services_.timers.scheduleRepeating(tickInterval, [weak = weak_.weak()] {
        if (MacPeripheral* self = weak.get()) self->tick();
    });
}

MacPeripheral::~MacPeripheral() {
    // Callbacks still held by the timer or the source find nothing from here on.
    weak_.invalidate();
    maintenance_.reset();
    if (source_) source_->stop();
}

// --- routes between the parts -----------------------------------------------------

PairingFlow::Events MacPeripheral::pairingEvents() {
    return {
        // The keychain may answer after the stack reported its power state. An
        // inline keychain answers before the service exists, which then finds
        // the identity when the stack first reports.
        .ready =
            [this] {
                if (service_) service_->identityReady();
            },
        .endSession = [this](bool keepPending) { publisher_.endSession(keepPending); },
        .sendError = std::bind_front(&TaskPublisher::sendError, &publisher_),
    };
}

// The focus route reads source_ at each call, so a request that arrives after a reload reaches the
// new source and not the one present at start-up.
PhoneRequests::Events MacPeripheral::requestEvents() {
    return {
        .seen = [this](const Central& central) { seen(central); },
        .infoValue = [this] { return pairing_.infoValue(); },
        .pairingMessage = [this](const crypto::Bytes& bytes,
                                 const Central& central) { pairing_.receive(bytes, central); },
        .pairingFailed = [this](std::exception_ptr error,
                                const Central& central) { pairing_.sendFailure(std::move(error), central); },
        .unpair = [this] { pairing_.removeSessionPhone(); },
        .sendError = std::bind_front(&TaskPublisher::sendError, &publisher_),
        .publishSnapshot = [this](std::string_view reason) { return publisher_.publishSnapshot(reason); },
        .setCadence = [this](Cadence cadence) { publisher_.setCadence(cadence); },
        .focus = [this](const std::string& taskID) { source_->focus(taskID); },
    };
}

PeripheralService::Events MacPeripheral::serviceEvents() {
    return {
        .identityLoading = [this] { return pairing_.loading(); },
        .hasIdentity = [this] { return pairing_.hasResponder(); },
        .registering = [this] { pairing_.setServiceRegistered(true); },
        .endSession = [this] { publisher_.endSession(false); },
        .seen = [this](const Central& central) { seen(central); },
        .pairingSubscribed = [this](const Central& central) { pairing_.subscribed(central); },
        .left =
            [this](const Central& central, bool pairing) {
                requests_->forget(central);
                pairing_.unsubscribed(central, pairing);
            },
    };
}

// Both parts are told, as the central may belong to the session, to a pairing or to both. Its
// maximum update length decides how messages are split into frames, so an outdated value would
// give wrong frame sizes.
void MacPeripheral::seen(const Central& central) {
    session_.refresh(central);
    pairing_.refresh(central);
}

// --- the source ------------------------------------------------------------------

void MacPeripheral::attachSource() {
    // Set before start(), so that a delivery made while the source starts is not lost.
    source_->setOnTasks([weak = weak_.weak()](std::vector<RedeTask> tasks) {
        if (MacPeripheral* self = weak.get()) self->receiveTasks(std::move(tasks));
    });
    // Read once here, so that the property describes the new source even before its first
    // delivery.
    properties_.setSourceHealth(source_->health());
    source_->start();
}

// The list and the health are both stored before publishing, so that what goes out is based on
// this delivery and not on the previous one.
void MacPeripheral::receiveTasks(std::vector<RedeTask> tasks) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    setTasks(TaskVisibility::visible(tasks, false));
    properties_.setSourceHealth(source_->health());
    publisher_.publishChanges();
}

// Emptying the list first keeps the old source's tasks from staying on show until the new source
// delivers. The closing publish passes on that state even when no delivery has come yet.
void MacPeripheral::reloadSources() {
    setTasks({});
    // The old source was stopped by the caller; its late deliveries must not land.
    source_->setOnTasks({});
    // The factory runs before the assignment destroys the old source, so for a moment both exist;
    // this is why the old one must be stopped and detached by now.
    source_ = services_.makeSource(*directories_, logCacheEnabled());
    attachSource();
    publisher_.publishChanges();
}

// --- the three switches ------------------------------------------------------------

void MacPeripheral::setEnabled(bool enabled) {
    properties_.setEnabled(enabled);
    // The pause is lifted before the snapshot is queued, because send() drains at once; with the
    // queue still paused, the frames would wait for some later flush.
    queue_.setPaused(!enabled);
    if (enabled) {
        service_->startAdvertising();
        publisher_.publishSnapshot("resync");
    } else {
        service_->stopAdvertising();
        // Waiting frames would be out of date when pushing resumes. They are dropped, and
        // switching on again starts with a "resync" snapshot.
        queue_.clear();
        properties_.setStatus(StatusText::pushingPaused);
    }
}

// The publisher is invalidated only when the property setter returns true. tick() comes through
// here every 0.25 s, so an unconditional call would invalidate four times a second.
void MacPeripheral::setTasks(std::vector<RedeTask> tasks) {
    if (properties_.setTasks(std::move(tasks))) publisher_.invalidate();
}

void MacPeripheral::setHideCommandDetails(bool hide) {
    if (properties_.setHideCommandDetails(hide)) publisher_.invalidate();
    publisher_.publishChanges();
}

void MacPeripheral::setLogCacheEnabled(bool enabled) {
    // An unchanged value ends here, which spares a rebuild of the source and a write to the
    // settings.
    if (!properties_.setLogCacheEnabled(enabled)) return;
    services_.settings.setBool(cacheSettingKey, enabled);
    source_->stop();
    // Clearing comes after stop(), or a running source could still be using the checkpoints while
    // their folder is removed.
    if (!enabled) clearCursorCache();
    reloadSources();
}

// --- directories ---------------------------------------------------------------------

std::string MacPeripheral::directoryLabel(Agent agent) const {
    // An error wins over a grant, so an agent that has both shows the error text. Otherwise a
    // grant on a folder named "sessions" reads "sessions · 只读授权".
    if (auto error = directories_->errors().find(agent); error != directories_->errors().end()) return error->second;
    if (auto grant = directories_->grants().find(agent); grant != directories_->grants().end())
        return std::string(lastComponent(grant->second.url())) + " · 只读授权";
    return "未选择日志目录";
}

void MacPeripheral::removeDirectory(Agent agent) {
    try {
        // The stored bookmark goes first: if this throws, the grant in memory and the running
        // source stay as they were, and only the status changes.
        directories_->bookmarks().remove(agent);
    } catch (const std::exception&) {
        properties_.setStatus(StatusText::grantNotRemoved);
        return;
    }
    source_->stop();
    // Erased after the source built on these grants has stopped, and before reloadSources(), which
    // builds the next one from what is left in the maps.
    directories_->grants().erase(agent);
    directories_->errors().erase(agent);
    clearCursorCache();
    reloadSources();
}

void MacPeripheral::selectDirectory(Agent agent, DirectoryPicker& picker) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    try {
        // The grant step receives the source and stops it itself, so no stop() precedes
        // reloadSources() here, unlike in removeDirectory(). A false result is a cancelled choice
        // and must leave the cache and the source alone.
        if (!rede::chooseDirectory(agent, *directories_, source_.get(), picker)) return;
    } catch (const std::exception&) {
        properties_.setStatus(StatusText::chooseFailed);
        return;
    }
    clearCursorCache();
    reloadSources();
}

bool MacPeripheral::chooseDirectoryForTesting(Agent agent, DirectoryPicker& picker) {
    return rede::chooseDirectory(agent, *directories_, source_.get(), picker);
}

void MacPeripheral::clearCursorCache() {
    // A failure does not reach the callers: they go on to rebuild the source, with whatever
    // checkpoints are left.
    try {
        LogDirectories::clearCursorCache(services_.applicationSupport, services_.fileSystem);
    } catch (const std::exception&) {
        properties_.setStatus(StatusText::cacheNotCleared);
    }
}

// --- pairing -------------------------------------------------------------------------------

void MacPeripheral::openPairing(bool comparison) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    pairing_.open(comparison);
}

void MacPeripheral::cancelPairing() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    pairing_.cancel();
}

void MacPeripheral::confirmComparison(bool accepted) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    pairing_.confirm(accepted);
}

void MacPeripheral::removePeer(const TrustedPeer& peer) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    pairing_.removePeer(peer);
}

// --- the stack's callbacks -------------------------------------------------------------------

void MacPeripheral::peripheralManagerDidUpdateState(PeripheralState state) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->stateChanged(state);
}

void MacPeripheral::peripheralManagerDidAddService(const std::optional<std::string>& error) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->serviceAdded(error);
}

void MacPeripheral::peripheralManagerDidStartAdvertising(const std::optional<std::string>& error) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->advertisingStarted(error);
}

void MacPeripheral::peripheralManagerDidSubscribe(const Central& central, const std::string& characteristic) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->subscribed(central, characteristic);
}

void MacPeripheral::peripheralManagerDidUnsubscribe(const Central& central, const std::string& characteristic) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->unsubscribed(central, characteristic);
}

void MacPeripheral::peripheralManagerDidDisconnect(const Central& central) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    service_->disconnected(central);
}

// Either role is enough, and the two may be held by different phones: one in the session while
// another is pairing.
bool MacPeripheral::peripheralManagerServes(const Central& central) const {
    REDE_ASSERT_MAIN_THREAD(thread_);
    return session_.isCentral(central.identifier) || pairing_.isPairingCentral(central.identifier);
}

void MacPeripheral::peripheralManagerDidReceiveRead(const ReadRequest& request) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    requests_->read(request);
}

void MacPeripheral::peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>& requests) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    requests_->write(requests);
}

void MacPeripheral::peripheralManagerIsReadyToUpdateSubscribers() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    // The stack has room again, so the frame it refused last is offered first.
    queue_.flush();
}

// --- the maintenance step --------------------------------------------------------------------

void MacPeripheral::tick() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    std::vector<const RedeTask*> current;
    current.reserve(tasks().size());
    for (const RedeTask& task : tasks()) current.push_back(&task);
    // The window depends on the current time, so tasks can drop out without any new delivery. The
    // pointers refer to the stored list, which is replaced only after the result has been built as
    // a list of its own.
    setTasks(ObservedTaskWindow::applyCopying(current, services_.clock.now()));

    pairing_.expire();
    requests_->expireJoiners();

    // The hello deadline is measured in uptime, not in the now() time used for the task window
    // above; the two must not be mixed.
    if (session_.helloOverdue(services_.clock.uptime())) {
        publisher_.endSession(false);
        // Set after the session has ended, so that this text is the one that remains.
        properties_.setStatus(StatusText::helloTimedOut);
    }

    // The steps above also run while pushing is off or no phone is connected, since pairings and
    // deadlines must expire regardless; only the upkeep of a live session needs both.
    if (!sessionActive() || !enabled()) return;
    publisher_.maintain();
}

} // namespace rede
