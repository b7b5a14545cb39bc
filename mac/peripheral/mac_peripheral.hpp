#pragma once

#include "kit/link/secret_store.hpp"
#include "kit/link/trusted_peer.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event_source.hpp"
#include "kit/platform/main_queue.hpp"
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/timer_scheduler.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "mac/peripheral/change_observers.hpp"
#include "mac/peripheral/frame_queue.hpp"
#include "mac/peripheral/host_name.hpp"
#include "mac/peripheral/keychain_worker.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/pairing_flow.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/peripheral_service.hpp"
#include "mac/peripheral/phone_requests.hpp"
#include "mac/peripheral/phone_session.hpp"
#include "mac/peripheral/settings_store.hpp"
#include "mac/peripheral/task_publisher.hpp"
#include "mac/sources/agent_source.hpp"
#include "mac/sources/directory_picker.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

class LogDirectories;

// The controller at the centre of the application: it joins the task source
// to the one paired phone. Exactly one lives for the whole process. It owns
// the directory grants and the task source, and the parts of the link: the
// phone session, the publisher, the pairing flow, the phone's requests, the
// service life cycle and the queue of outgoing frames. The parts are
// siblings: each holds the shared state it works on and raises events for
// what another part must do; the controller alone routes them. Main thread
// only: every manager callback, the timer and the source deliver there.
class MacPeripheral final : public PeripheralManagerDelegate {
public:
    using Property = PeripheralProperty;

    using ManagerFactory = std::function<std::unique_ptr<PeripheralManager>(PeripheralManagerDelegate& delegate)>;
    // Builds the task source from the grants and the cache setting; not started.
    using SourceFactory =
        std::function<std::unique_ptr<AgentSource>(const LogDirectories& directories, bool cacheEnabled)>;

    // The platform, injected. Everything referenced must outlive the controller.
    struct Services {
        const Clock& clock;
        MainQueue& mainQueue;
        TimerScheduler& timers;
        SettingsStore& settings;
        const HostName& hostName;
        SecretStore& secrets;
        crypto::Random& random;
        const FileSystem& fileSystem;
        // Where the controller and the log observers say what went wrong.
        Diagnostics& diagnostics;
        // The application's data folder (grants and the checkpoint cache live below it).
        std::string applicationSupport;
        // Required: called once at start-up with the controller as delegate.
        ManagerFactory makeManager;
        // Empty: a LiveAgentSource over the grants, watching with fileSystem,
        // mainQueue, clock and fileEvents.
        SourceFactory makeSource = {};
        // Required when makeSource is empty: where the observers' file-system events come from.
        FileSystemEventSource* fileEvents = nullptr;
        // Where the keychain's calls run; none: at once, on the main thread.
        KeychainWorker* keychainWorker = nullptr;
    };

    static constexpr std::string_view keychainService = PairingFlow::keychainService;
    static constexpr std::string_view cacheSettingKey = "logCursorCacheEnabled";
    static constexpr double tickInterval = 0.25;
    static constexpr double heartbeatInterval = TaskPublisher::heartbeatInterval;
    static constexpr std::string_view hiddenPrompt = TaskPublisher::hiddenPrompt;

    // The whole start-up; never fails (failures end in status()).
    explicit MacPeripheral(Services services);
    ~MacPeripheral() override;

    MacPeripheral(const MacPeripheral&) = delete;
    MacPeripheral& operator=(const MacPeripheral&) = delete;

    // --- observed properties -------------------------------------------------
    const std::vector<RedeTask>& tasks() const { return properties_.tasks(); }
    const std::string& status() const { return properties_.status(); }
    bool hideCommandDetails() const { return properties_.hideCommandDetails(); }
    bool enabled() const { return properties_.enabled(); }
    const SourceHealthMap& sourceHealth() const { return properties_.sourceHealth(); }
    // The QR invitation URL while a QR window is open. A secret: show it only
    // as the QR code, never log it.
    const std::optional<std::string>& invitation() const { return properties_.invitation(); }
    const std::optional<std::string>& comparisonCode() const { return properties_.comparisonCode(); }
    const std::vector<TrustedPeer>& peers() const { return properties_.peers(); }
    bool sessionActive() const { return properties_.sessionActive(); }
    bool logCacheEnabled() const { return properties_.logCacheEnabled(); }

    // Each runs its reaction (pushing and details on every set, the cache
    // only when the value changes).
    void setEnabled(bool enabled);
    void setHideCommandDetails(bool hide);
    void setLogCacheEnabled(bool enabled);

    // The callback runs on the main thread right after a property changed,
    // with the property. Keep the returned registration as long as wanted.
    [[nodiscard]] Observation addObserver(std::function<void(Property)> observer) {
        return properties_.addObserver(std::move(observer));
    }

    // --- actions ---------------------------------------------------------------
    // Rebuilds the task source on the current grants; the caller stopped the old one.
    void reloadSources();
    // The settings text of an agent's directory.
    std::string directoryLabel(Agent agent) const;
    // Forgets the agent's grant and rebuilds the sources.
    void removeDirectory(Agent agent);
    // Asks for the agent's folder; once granted, clears the checkpoint cache
    // and rebuilds the sources. A folder that cannot be granted ends in
    // status(); a cancelled choice changes nothing.
    void selectDirectory(Agent agent, DirectoryPicker& picker);

    void openPairing(bool comparison);
    void cancelPairing();
    void confirmComparison(bool accepted);
    // Only the public key is used.
    void removePeer(const TrustedPeer& peer);

    // --- PeripheralManagerDelegate ---------------------------------------------
    void peripheralManagerDidUpdateState(PeripheralState state) override;
    void peripheralManagerDidAddService(const std::optional<std::string>& error) override;
    void peripheralManagerDidStartAdvertising(const std::optional<std::string>& error) override;
    void peripheralManagerDidSubscribe(const Central& central, const std::string& characteristic) override;
    void peripheralManagerDidUnsubscribe(const Central& central, const std::string& characteristic) override;
    void peripheralManagerDidReceiveRead(const ReadRequest& request) override;
    void peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>& requests) override;
    void peripheralManagerIsReadyToUpdateSubscribers() override;
    void peripheralManagerDidDisconnect(const Central& central) override;
    bool peripheralManagerServes(const Central& central) const override;

    // --- the engine's steps (the timer and the callbacks call these) -----------
    // One maintenance step; the 0.25 s timer runs it.
    void tick();

    // --- for tests and benchmarks: the engine's steps one at a time ------------
    // The grant step of selectDirectory() alone, stopping the current source:
    // true when installed, false when cancelled. Throws when the folder could
    // not be granted.
    bool chooseDirectoryForTesting(Agent agent, DirectoryPicker& picker);
    void publishChangesForTesting() { publisher_.publishChanges(); }
    // True when a snapshot was queued.
    bool publishSnapshotForTesting(std::string_view reason) { return publisher_.publishSnapshot(reason); }
    // tasks() as they may leave the Mac (prompts hidden when asked).
    std::vector<RedeTask> outgoingTasksForTesting() const { return publisher_.outgoingTasks(); }
    // The 13-byte info value; ProtocolError::encryptionRequired without a responder.
    crypto::Bytes infoValueForTesting() const { return pairing_.infoValue(); }
    // Frames the stack has not taken yet.
    std::size_t queuedFramesForTesting() const { return queue_.size(); }

private:
    // What each part raises, routed to the part that acts on it.
    PairingFlow::Events pairingEvents();
    PhoneRequests::Events requestEvents();
    PeripheralService::Events serviceEvents();
    // A request or subscription carried the central's current maximum update length.
    void seen(const Central& central);

    void setTasks(std::vector<RedeTask> tasks);
    void attachSource();
    void receiveTasks(std::vector<RedeTask> tasks);
    // Removes the parse-checkpoint folder; a failure ends in status().
    void clearCursorCache();

    Services services_;
    InlineKeychainWorker inlineKeychain_;
    [[maybe_unused]] MainThreadChecker thread_;
    ObservedProperties properties_;
    // Every change of the status line, as a debug line.
    Observation statusLog_;
    FrameQueue queue_;
    PhoneSession session_{properties_};
    TaskPublisher publisher_;
    PairingFlow pairing_;
    std::unique_ptr<PeripheralManager> manager_;
    // Built once the manager exists.
    std::optional<PhoneRequests> requests_;
    std::optional<PeripheralService> service_;
    std::unique_ptr<LogDirectories> directories_;
    std::unique_ptr<AgentSource> source_;
    std::unique_ptr<RepeatingTimer> maintenance_;
    // Callbacks handed out (source, timer) hold this weakly.
    WeakPtrFactory<MacPeripheral> weak_{this};
};

} // namespace rede
