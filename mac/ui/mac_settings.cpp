/*
 * Builds the settings panel once, then keeps it in step with the model. User actions go straight
 * to the model through the connected signals, and the model's changed signal leads back to
 * refresh, which reads the values again and writes them into the existing switches and labels. The
 * agent rows are fixed at construction and reached through maps keyed by agent. The phone rows are
 * rebuilt when the peer list differs from the one last drawn.
 */
#include "mac/ui/mac_settings.hpp"

#include "kit/presentation/task_visibility.hpp"
#include "mac/ui/accessible_role.hpp"
#include "mac/ui/peripheral_view_model.hpp"
#include "mac/ui/plain_button.hpp"
#include "mac/ui/settings_content.hpp"
#include "mac/ui/switch_toggle.hpp"
#include "mac/ui/ui_text.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace rede {
namespace {

QCheckBox* toggle(const QString& title, const QColor& ink) { return new SwitchToggle(title, ink); }

void clearLayout(QLayout& layout) {
    // Taking index 0 moves the remaining items down, so the loop ends when the layout is empty and
    // takeAt returns null.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deferred because a remove button can still be inside its own clicked signal when a
            // model change leads here; deleting it at once would destroy the sender during its
            // emission.
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A row's label and button belong to the panel widget, not to the row layout, so
            // deleting the layout alone would leave them on screen.
            clearLayout(*inner);
        }
        // takeAt hands over ownership. For a nested row the item is the layout itself, so it has
        // to be emptied before this.
        delete item;
    }
}

} // namespace

MacSettings::MacSettings(PeripheralViewModel& model, const ReleaseInformation& information, LinkOpener opener,
                         RedeStyle style, QWidget* parent)
    : QWidget(parent), model_(model), style_(style) {
    const QColor ink = style_.ink();
    const QColor secondary = style_.secondaryInk();
    setTextColor(*this, ink);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    const auto note = [&](const char* text) {
        QLabel* label = plainLabel(QString::fromUtf8(text), systemFont(11), secondary);
        label->setWordWrap(true);
        layout->addWidget(label);
    };

    QLabel* title = plainLabel(QStringLiteral("设置"), systemFont(13, QFont::DemiBold), ink);
    markAsHeading(*title);
    layout->addWidget(title);

    enabled_ = toggle(QStringLiteral("推送任务"), ink);
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { model_.setEnabled(on); });
    layout->addWidget(enabled_);

    // The health labels start blank and are filled by the refresh that ends the constructor.
    for (Agent agent : TaskVisibility::listedAgents) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(qstring(displayName(agent)), systemFont(11), ink));
        row->addStretch(1);
        QLabel* health = plainLabel({}, systemFont(11), secondary);
        health->setObjectName(QStringLiteral("health-") + qstring(rawValue(agent)));
        row->addWidget(health);
        health_[agent] = health;
        layout->addLayout(row);
    }

    cache_ = toggle(QStringLiteral("缓存日志游标"), ink);
    connect(cache_, &QCheckBox::toggled, this, [this](bool on) { model_.setLogCacheEnabled(on); });
    layout->addWidget(cache_);
    note("加快下次启动；会在本机保存任务标题与状态。关闭后清除缓存。");

    for (Agent agent : TaskVisibility::listedAgents) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        QLabel* label = plainLabel({}, systemFont(11), secondary);
        label->setObjectName(QStringLiteral("directory-") + qstring(rawValue(agent)));
        fitToWidth(*label);
        directories_[agent] = label;
        block->addWidget(label);
        auto* buttons = new QHBoxLayout;
        QPushButton* choose =
            plainButton(QString::fromStdString(SettingsContent::chooseTitle(agent)), systemFont(11), ink);
        choose->setObjectName(QStringLiteral("choose-") + qstring(rawValue(agent)));
        // The agent is captured by value, since the click comes long after the loop variable is
        // gone.
        connect(choose, &QPushButton::clicked, this, [this, agent] { model_.chooseDirectory(agent); });
        QPushButton* remove = plainButton(QStringLiteral("移除授权"), systemFont(11), ink);
        remove->setObjectName(QStringLiteral("remove-") + qstring(rawValue(agent)));
        connect(remove, &QPushButton::clicked, this, [this, agent] { model_.removeDirectory(agent); });
        buttons->addWidget(choose);
        buttons->addStretch(1);
        buttons->addWidget(remove);
        block->addLayout(buttons);
        layout->addLayout(block);
    }
    note("目录授权只供 Rede 读取日志；不会安装 hook 或修改 Agent 设置。");

    status_ = plainLabel({}, systemFont(11), secondary);
    status_->setObjectName(QStringLiteral("settings-status"));
    fitToWidth(*status_);
    layout->addWidget(status_);

    QLabel* phones = plainLabel(QStringLiteral("已配对 iPhone"), systemFont(13, QFont::DemiBold), ink);
    markAsHeading(*phones);
    layout->addWidget(phones);
    noPeers_ = plainLabel(QStringLiteral("尚未配对"), systemFont(11), secondary);
    layout->addWidget(noPeers_);
    peerRows_ = new QVBoxLayout;
    peerRows_->setSpacing(18);
    layout->addLayout(peerRows_);
    note("日志状态是最后已知记录。配对与信任仅保存在本机钥匙串。");

    links_ = new ReleaseInformationLinks(information, std::move(opener), ink);
    layout->addWidget(links_);

    connect(&model_, &PeripheralViewModel::changed, this, &MacSettings::refresh);
    // Has to come last: refresh writes through widget pointers that have no value until the code
    // above sets them.
    refresh();
}

void MacSettings::refresh() {
    {
        // setChecked emits toggled when the value differs, which would send the model's own value
        // back to its setter as if the user had switched it. The blockers end with this scope, so
        // later clicks still reach the model.
        const QSignalBlocker blockEnabled(enabled_);
        const QSignalBlocker blockCache(cache_);
        enabled_->setChecked(model_.enabled());
        cache_->setChecked(model_.logCacheEnabled());
    }
    const SourceHealthMap health = model_.sourceHealth();
    for (auto& [agent, label] : health_) {
        label->setText(QString::fromStdString(SettingsContent::healthText(health, agent)));
    }
    for (auto& [agent, label] : directories_) {
        label->setText(QString::fromStdString(model_.directoryLabel(agent)));
    }
    status_->setText(QString::fromStdString(model_.status()));

    std::vector<TrustedPeer> peers = model_.peers();
    // Set before the early return below. On a first run without phones, both lists are empty and
    // compare equal, so the placeholder would otherwise miss its update.
    noPeers_->setVisible(peers.empty());
    // Changes that leave the peers alone keep the existing rows, and with them the keyboard focus
    // on a remove button.
    if (peers == shownPeers_) {
        return;
    }
    clearLayout(*peerRows_);
    for (const TrustedPeer& peer : peers) {
        auto* row = new QHBoxLayout;
        QLabel* name = plainLabel(QString::fromStdString(peer.name), systemFont(13), style_.ink());
        name->setObjectName(QStringLiteral("peer-name"));
        fitToWidth(*name);
        row->addWidget(name, 1);
        QPushButton* remove = plainButton(QStringLiteral("移除"), systemFont(13), style_.ink());
        remove->setObjectName(QStringLiteral("peer-remove"));
        // Captures a copy of the peer, because the loop reference points into a vector that the
        // next differing list replaces.
        connect(remove, &QPushButton::clicked, this, [this, peer] { model_.removePeer(peer); });
        row->addWidget(remove);
        peerRows_->addLayout(row);
    }
    // Moved only after the loop, which still reads from it.
    shownPeers_ = std::move(peers);
}

} // namespace rede
