// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>

class QWidget;

namespace tessil {

// Gives a widget of our own drawing the role assistive technology should see (a text, a group) instead of a
// bare client area.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

} // namespace tessil
