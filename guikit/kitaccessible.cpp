#include "kitaccessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMetaObject>
#include <QVariant>

namespace {

// An image button: a push button, or a radio button when it is checkable (a page dot, a choice
// of an image group). Busy while its "busy" property says so (the busy indicator).
class ImageButtonAccessible : public QAccessibleWidget
{
public:
    explicit ImageButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override
    {
        return button()->isCheckable() ? QAccessible::RadioButton : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        // A picture has no words of its own: its tooltip names it when nothing else does.
        if (value.isEmpty() && t == QAccessible::Name)
            value = button()->toolTip();
        return value;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.busy = button()->property("busy").toBool();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Pressed later, from the event loop: an action that opens a modal window must not hold
        // the caller's request until that window closes.
        if (button()->isEnabled())
            button()->animateClick();
    }
};

// The hidden area that opens the build details on a Shift double-click: a button whose press
// emits the same request, so the details are not out of reach for assistive technology.
class SecretButtonAccessible : public QAccessibleWidget
{
public:
    explicit SecretButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        if (value.isEmpty() && t == QAccessible::Name)
            value = QCoreApplication::translate("SecretButton", "Build Details");
        return value;
    }

    QStringList actionNames() const override { return QStringList{pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name == pressAction())
            QMetaObject::invokeMethod(widget(), "secretClick", Qt::QueuedConnection);
    }
};

// A sheet over the window: a modal dialog, named and described by what it shows (the sheet
// keeps its accessible name and description up to date).
class SheetAccessible : public QAccessibleWidget
{
public:
    explicit SheetAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Dialog) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }
};

QAccessibleInterface* kitFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("FlatImageButton") && qobject_cast<QAbstractButton*>(object))
        return new ImageButtonAccessible(widget);
    if (className == QLatin1String("SecretButton"))
        return new SecretButtonAccessible(widget);
    if (className == QLatin1String("VidadUredozoDialog"))
        return new SheetAccessible(widget);
    return nullptr;
}

} // namespace

void KitAccessible::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(kitFactory);
}
