/*
 * Decides at start-up whether this process is the one Rede of the session, by claiming a name on
 * the session bus. The winner exports Activate there; a later start calls it and learns from the
 * reply whether it was heard. The call arrives in the first process as the activated signal.
 */
#include "mac/ui/single_instance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace rede {
namespace {
constexpr const char* objectPath = "/ved/iver/uva/Rede";
// Must equal the interface in the class's Q_CLASSINFO, under which the slot is exported.
constexpr const char* interfaceName = "ved.iver.uva.Rede";
constexpr int answerMilliseconds = 3000;
} // namespace

SingleInstance::Start SingleInstance::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return Start::alone;
    }
    // Taken without queueing and never handed over: whoever holds it is the one Rede.
    const auto claimed =
        bus.interface()->registerService(QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
        return Start::first;
    }
    // Blocks this start for at most three seconds; a timeout or an error is not a ReplyMessage.
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                QString::fromLatin1(interfaceName), QStringLiteral("Activate")),
                 QDBus::Block, answerMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return Start::forwarded;
    }
    // A valid claim means the bus did answer and refused the name, so an owner exists but stayed
    // silent.
    return claimed.isValid() ? Start::unanswered : Start::alone;
}

void SingleInstance::Activate() { emit activated(); }

} // namespace rede
