#pragma once

#include "kit/link/chacha_session_cipher.hpp"
#include "kit/link/keychain_store.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_responder.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/link/secret_store.hpp"
#include "kit/link/trusted_peer.hpp"
#include "kit/model/control.hpp"
#include "kit/model/json_value.hpp"
#include "kit/model/message.hpp"
#include "kit/model/publication_schedule.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "kit/model/task_selection.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event_source.hpp"
#include "kit/platform/main_queue.hpp"
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/timer_scheduler.hpp"
#include "mac/peripheral/change_observers.hpp"
#include "mac/peripheral/host_name.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/settings_store.hpp"
#include "mac/sources/agent_source.hpp"
#include "mac/sources/directory_picker.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

class LogDirectories;

// The controller at the centre of the application: it joins the task source
// to the one paired phone. It owns the directory grants and the task source,
// the keychain store and the pairing responder, the peripheral manager and
// its service, the one encrypted phone session, the incoming joiners, the
// queue of outgoing frames and the record of what the phone was last sent.
// Exactly one lives for the whole process. Main thread only: every manager
// callback, the timer and the source deliver there.
class MacPeripheral final : public PeripheralManagerDelegate {
public:
    // The observed properties; observers are told which one was set.
    enum class Property : std::uint8_t {
        tasks,
        status,
        hideCommandDetails,
        enabled,
        sourceHealth,
        invitation,
        comparisonCode,
        peers,
        sessionActive,
        logCacheEnabled,
    };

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
        // The application's data folder (grants and the checkpoint cache live below it).
        std::string applicationSupport;
        // Required: called once at start-up with the controller as delegate.
        ManagerFactory makeManager;
        // Empty: a LiveAgentSource over the grants, watching with fileSystem,
        // mainQueue, clock and fileEvents.
        SourceFactory makeSource = {};
        // Required when makeSource is empty: where the observers' file-system events come from.
        FileSystemEventSource* fileEvents = nullptr;
    };

    // One notification or indication the stack has not accepted yet.
    struct Pending {
        crypto::Bytes data;
        std::string characteristic; // UUID: task stream or pairing
        Central central;
    };

    static constexpr std::string_view keychainService = "ved.iver.uva.pairing.v1";
    static constexpr std::string_view cacheSettingKey = "logCursorCacheEnabled";
    static constexpr double tickInterval = 0.25;
    static constexpr std::size_t queueLimit = 128;
    static constexpr std::size_t controlLimit = 4096;
    static constexpr std::size_t controlPayloadLimit = 1024;
    static constexpr std::size_t pairingJoinerLimit = 512;
    static constexpr std::size_t maximumPairingJoiners = 8;
    static constexpr double snapshotInterval = 300;
    static constexpr double heartbeatInterval = 15;
    static constexpr double lowPowerHeartbeatInterval = 30;
    static constexpr std::string_view hiddenPrompt = "请在 Mac 上查看请求";

    // The whole start-up; never fails (failures end in status()).
    explicit MacPeripheral(Services services);
    ~MacPeripheral() override;

    MacPeripheral(const MacPeripheral&) = delete;
    MacPeripheral& operator=(const MacPeripheral&) = delete;

    // --- observed properties -------------------------------------------------
    const std::vector<RedeTask>& tasks() const { return tasks_; }
    const std::string& status() const { return status_; }
    bool hideCommandDetails() const { return hideCommandDetails_; }
    bool enabled() const { return enabled_; }
    const SourceHealthMap& sourceHealth() const { return sourceHealth_; }
    // The QR invitation URL while a QR window is open. A secret: show it only
    // as the QR code, never log it.
    const std::optional<std::string>& invitation() const { return invitation_; }
    const std::optional<std::string>& comparisonCode() const { return comparisonCode_; }
    const std::vector<TrustedPeer>& peers() const { return peers_; }
    bool sessionActive() const { return sessionActive_; }
    bool logCacheEnabled() const { return logCacheEnabled_; }

    // Each runs its reaction (pushing and details on every set, the cache
    // only when the value changes).
    void setEnabled(bool enabled);
    void setHideCommandDetails(bool hide);
    void setLogCacheEnabled(bool enabled);
    // The settings view reports a failed directory choice here.
    void setStatus(std::string status);

    // The callback runs on the main thread right after a property changed,
    // with the property. Keep the returned registration as long as wanted.
    [[nodiscard]] Observation addObserver(std::function<void(Property)> observer);

    // --- actions ---------------------------------------------------------------
    // Rebuilds the task source on the current grants; the caller stopped the old one.
    void reloadSources();
    // The settings text of an agent's directory.
    std::string directoryLabel(Agent agent) const;
    // Forgets the agent's grant and rebuilds the sources.
    void removeDirectory(Agent agent);
    // Asks for the agent's folder and installs the grant, stopping the current
    // source: true when installed (the caller clears the cache and reloads),
    // false when cancelled. Throws when the folder could not be granted.
    bool chooseDirectory(Agent agent, DirectoryPicker& picker);
    // Removes the parse-checkpoint folder; throws std::system_error.
    void clearCursorCache() const;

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

    // --- the engine's steps (the timer and the callbacks call these) -----------
    // One maintenance step; the 0.25 s timer runs it.
    void tick();
    void publishChanges();
    // True when a snapshot was queued.
    bool publishSnapshot(std::string_view reason);
    // tasks() as they may leave the Mac (prompts hidden when asked).
    std::vector<RedeTask> outgoingTasks() const;
    // The 13-byte info value; ProtocolError::encryptionRequired without a responder.
    crypto::Bytes infoValue();

    // Delta building blocks.
    static bool fieldDiffers(const std::string& key, const JSONValue& value, const JSONValue::Object& last);
    static JSONValue::Object changedFields(const JSONValue::Object& current, const JSONValue::Object& last);
    static bool entryMatches(const JSONValue::Object& entry, const RedeTask& task);

    // --- read-only views of the link's state, for diagnostics and tests --------
    bool hasResponder() const { return responder_ != nullptr; }
    const std::deque<Pending>& pending() const { return pending_; }
    std::uint32_t sequence() const { return seq_; }
    std::uint8_t messageID() const { return messageID_; }
    Cadence cadence() const { return cadence_; }
    const std::optional<Central>& sessionCentral() const { return central_; }
    const std::optional<Central>& pairingCentral() const { return pairingCentral_; }
    double handshakeDeadline() const { return handshakeDeadline_; }
    std::optional<std::int64_t> taskNotifyLength() const { return taskNotifyLength_; }
    const std::set<std::string, std::less<>>& subscribed() const { return subscribed_; }
    const std::map<std::string, JSONValue::Object, std::less<>>& lastTasks() const { return lastTasks_; }
    std::size_t pairingJoinerCount() const { return pairingAssemblers_.size(); }
    const std::map<std::string, std::uint8_t, std::less<>>& pairingIDs() const { return pairingIDs_; }
    AgentSource& source() const { return *source_; }
    const LogDirectories& directories() const { return *directories_; }
    const PairingResponder* responder() const { return responder_.get(); }
    // Lets a test reach the end of the sequence numbers without four billion messages.
    void setSequenceForTesting(std::uint32_t seq) { seq_ = seq; }

private:
    // Sets an observed property; observers hear of real changes only.
    template <typename T>
    void assign(Property property, T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        notify(property);
    }
    void notify(Property property) { observers_.notify(property); }
    void setTasks(std::vector<RedeTask> tasks);

    // life
    void setUpPairing();
    void attachSource();
    void receiveTasks(std::vector<RedeTask> tasks);
    void endSession(bool keepPending);
    void startAdvertising();
    void refreshCentral(const Central& central);

    // publication
    void send(const Message& message, bool force);
    void flushPending();
    void sendError(std::string code, std::string msg, std::optional<std::string> ref);
    void sendHeartbeat();
    TaskSelection::Selection selection() const;
    std::uint32_t nextSequence();
    std::int64_t unixNow() const;
    void dropPending(std::string_view characteristic, const std::optional<std::string>& centralIdentifier);

    // requests
    ATTResult checkWrite(const WriteRequest& request, bool& pairingTarget) const;
    void pairingWrite(const crypto::Bytes& value, const Central& central);
    void handlePairingMessage(const crypto::Bytes& bytes, const Central& central);
    void controlWrite(const crypto::Bytes& value, const Central& central);
    void handleControl(const Control& control, const Central& central);

    // pairing
    void applyPairingResult(const PairingResult& result, const Central& central);
    void sendPairing(const PairingMessage& message, const Central& central);
    void sendPairingFailure(std::exception_ptr error, const Central& central);
    void trustPeer(const crypto::Bytes& publicKey, const std::string& name);
    void releasePairingCentral(const Central& central, bool pairingCharacteristic);

    Services services_;
    [[maybe_unused]] MainThreadChecker thread_;
    ChangeObservers<Property> observers_;

    // observed
    std::vector<RedeTask> tasks_;
    std::string status_ = "正在启动蓝牙…";
    bool hideCommandDetails_ = true;
    bool enabled_ = true;
    SourceHealthMap sourceHealth_;
    std::optional<std::string> invitation_;
    std::optional<std::string> comparisonCode_;
    std::vector<TrustedPeer> peers_;
    bool sessionActive_ = false;
    bool logCacheEnabled_ = false;

    std::unique_ptr<PeripheralManager> manager_;
    std::optional<Central> central_;
    std::optional<Central> pairingCentral_;
    std::set<std::string, std::less<>> subscribed_;
    bool serviceRegistered_ = false;
    std::deque<Pending> pending_;
    Reassembler controlAssembler_{static_cast<std::int64_t>(controlLimit)};
    std::map<std::string, Reassembler, std::less<>> pairingAssemblers_;
    std::uint32_t seq_ = 0;
    std::uint8_t messageID_ = 0;
    std::map<std::string, std::uint8_t, std::less<>> pairingIDs_;
    std::unique_ptr<LogDirectories> directories_;
    std::unique_ptr<AgentSource> source_;
    std::map<std::string, JSONValue::Object, std::less<>> lastTasks_;
    std::unique_ptr<RepeatingTimer> maintenance_;
    double lastSent_ = 0;
    double lastSnapshot_ = 0;
    PublicationSchedule schedule_;
    Cadence cadence_ = Cadence::normal;
    SourceHealthMap lastHealth_;
    std::int64_t lastMore_ = 0;
    std::optional<std::vector<std::int64_t>> lastTally_;
    std::unique_ptr<KeychainStore> keychain_;
    std::unique_ptr<PairingResponder> responder_;
    std::unique_ptr<ChaChaSessionCipher> cipher_;
    std::optional<crypto::Bytes> currentPhone_;
    double handshakeDeadline_ = 0;
    std::optional<std::int64_t> taskNotifyLength_;
    // The last publication step found nothing to send, and nothing it compares
    // has changed since (but possibly the health, kept beside it): the next
    // one would find nothing either. Keeps the idle tick from re-encoding.
    bool publicationClean_ = false;
    SourceHealthMap cleanHealth_;

    // Callbacks handed out (source, timer, responder) hold this weakly.
    std::shared_ptr<MacPeripheral*> self_ = std::make_shared<MacPeripheral*>(this);
};

} // namespace rede
