/*
 * Changes the role a screen reader hears for chosen labels and buttons. Marking stores the role as
 * a property on the widget, and a factory registered with Qt reads it when an interface is needed,
 * answering with one of the classes here or with null, which leaves the widget to Qt's other
 * factories. An interface already cached under another role is dropped, so that the next query
 * builds the right one.
 */
#include "mac/ui/accessible_role.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>

namespace rede {
namespace {

constexpr const char* roleProperty = "redeAccessibleRole";

// Heard by the text it shows, unless it was given a name of its own.
template <typename Shown>
class ShownTextAccessible : public QAccessibleWidget {
public:
    ShownTextAccessible(Shown* shown, QAccessible::Role role) : QAccessibleWidget(shown, role) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // The constructor takes a `Shown`, so the cast holds. The text is read on each query,
            // so a later `setText` is heard without marking again.
            const auto* shown = static_cast<const Shown*>(widget());
            return shown->accessibleName().isEmpty() ? shown->text() : shown->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }
};

class LinkAccessible final : public ShownTextAccessible<QAbstractButton> {
public:
    explicit LinkAccessible(QAbstractButton* button) : ShownTextAccessible(button, QAccessible::Link) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    // The plain widget interface knows nothing of pressing, so the press action is added here and
    // carried out in `doAction` through `click`, which emits the same signal as the mouse and does
    // nothing on a disabled button.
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
    // Qt's accessibility cache owns what this returns.
    switch (object->property(roleProperty).toInt()) {
    case QAccessible::Heading:
        if (auto* label = qobject_cast<QLabel*>(object)) {
            return new ShownTextAccessible<QLabel>(label, QAccessible::Heading);
        }
        break;
    case QAccessible::Link:
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            return new LinkAccessible(button);
        }
        break;
    // A widget that was never marked has no such property; it reads as 0 and ends here.
    default:
        break;
    }
    return nullptr;
}

// The static is initialised once, so marking many widgets still registers a single factory.
void installOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(&byRole);
        return true;
    }();
    (void)installed;
}

void mark(QWidget& widget, QAccessible::Role role) {
    // The factory and the property must both be in place before the query below, because that
    // query may itself build the interface.
    installOnce();
    widget.setProperty(roleProperty, static_cast<int>(role));
    // Setting its text may already have made Qt's own interface for it while a screen reader listens.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&widget);
    if (spoken != nullptr && spoken->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(spoken));
    }
}

} // namespace

void markAsHeading(QLabel& label) { mark(label, QAccessible::Heading); }

void markAsLink(QAbstractButton& button) { mark(button, QAccessible::Link); }

} // namespace rede
