// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace tessil {

namespace {

    // A widget's role is stored on it as a dynamic property, and a factory registered with Qt
    // reads it back when an accessible interface for the widget is asked for.
    constexpr const char* roleProperty = "tessilAccessibleRole";

    QAccessibleInterface* factory(const QString&, QObject* object)
    {
        if (!object || !object->isWidgetType())
            return nullptr;
        const QVariant role = object->property(roleProperty);
        // Widgets without the property get no interface here, which leaves them to Qt's other
        // factories.
        if (!role.isValid())
            return nullptr;
        return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
    }

} // namespace

void setAccessibleRole(QWidget& widget, QAccessible::Role role)
{
    // The static's initializer runs on the first call only, so the factory is registered once
    // however many widgets get a role.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget.setProperty(roleProperty, static_cast<int>(role));
}

} // namespace tessil
