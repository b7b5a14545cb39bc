#include "mac/ui/accessible_role.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>

namespace rede {
namespace {

constexpr const char* roleProperty = "redeAccessibleRole";

QString nameOf(const QWidget& widget, const QString& shown) {
    return widget.accessibleName().isEmpty() ? shown : widget.accessibleName();
}

class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const auto* label = static_cast<const QLabel*>(widget());
            return nameOf(*label, label->text());
        }
        return QAccessibleWidget::text(kind);
    }
};

class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const auto* button = static_cast<const QAbstractButton*>(widget());
            return nameOf(*button, button->text());
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    QStringList actionNames() const override { return QStringList(pressAction()) + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            static_cast<QAbstractButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* byRole(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    const QString role = object->property(roleProperty).toString();
    if (role == QLatin1String("heading")) {
        if (auto* label = qobject_cast<QLabel*>(object)) {
            return new HeadingAccessible(label); // Qt's accessibility cache owns it
        }
    }
    if (role == QLatin1String("link")) {
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            return new LinkAccessible(button);
        }
    }
    return nullptr;
}

void installOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(&byRole);
        return true;
    }();
    (void)installed;
}

void mark(QWidget& widget, const QString& name, QAccessible::Role role) {
    installOnce();
    widget.setProperty(roleProperty, name);
    // Setting its text may already have made Qt's own interface for it while a screen reader listens.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&widget);
    if (spoken != nullptr && spoken->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(spoken));
    }
}

} // namespace

void markAsHeading(QLabel& label) { mark(label, QStringLiteral("heading"), QAccessible::Heading); }

void markAsLink(QAbstractButton& button) { mark(button, QStringLiteral("link"), QAccessible::Link); }

} // namespace rede
