#pragma once

#include "kit/link/trusted_peer.hpp"
#include "kit/model/rede_task.hpp"
#include "mac/ui/rede_style.hpp"
#include "mac/ui/release_information_links.hpp"

#include <QWidget>

#include <map>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace rede {

class PeripheralViewModel;

// The settings: pushing, log health and folders, the checkpoint cache, the
// trusted phones, the status line and the information links. Holds no state
// of its own: every value comes from the controller on each change.
class MacSettings final : public QWidget {
    Q_OBJECT

public:
    MacSettings(PeripheralViewModel& model, const ReleaseInformation& information, LinkOpener opener, RedeStyle style,
                QWidget* parent = nullptr);

    ReleaseInformationLinks& links() const { return *links_; }
    const RedeStyle& style() const { return style_; }

private:
    void refresh();

    PeripheralViewModel& model_;
    RedeStyle style_;
    QCheckBox* enabled_;
    QCheckBox* cache_;
    std::map<Agent, QLabel*> health_;
    std::map<Agent, QLabel*> directories_;
    QLabel* status_;
    QLabel* noPeers_;
    QVBoxLayout* peerRows_;
    std::vector<TrustedPeer> shownPeers_;
    ReleaseInformationLinks* links_;
};

} // namespace rede
