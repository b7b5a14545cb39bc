#pragma once

#include <QObject>

namespace rede {

// One Rede per session: the first start owns a name on the session bus, a
// later start asks it to come forward and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ved.iver.uva.Rede")

public:
    static constexpr const char* serviceName = "ved.iver.uva.Rede";

    enum class Start {
        first,      // this process owns the name and answers later starts
        forwarded,  // another Rede runs and was asked to come forward
        unanswered, // another Rede owns the name but did not answer
        alone,      // no session bus: nothing to share the name on
    };

    Start start();

public slots:
    Q_SCRIPTABLE void Activate();

signals:
    void activated();
};

} // namespace rede
