// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tessil {

namespace {

    const QString utf8Text = QStringLiteral("text/plain;charset=utf-8");

} // namespace

QtClipboard::QtClipboard()
    : m_available(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
{ }

void QtClipboard::setText(const std::string& text)
{
    if (!m_available)
        return;
    // Replaces every format the clipboard held; Qt offers the text under the usual plain-text targets.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

std::string QtClipboard::text()
{
    if (!m_available)
        return {};
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr)
        return {};
    // The explicitly UTF-8 form first; otherwise whatever plain text Qt can make of the offered targets.
    if (data->hasFormat(utf8Text)) {
        QByteArray bytes = data->data(utf8Text);
        if (!bytes.isEmpty())
            return QString::fromUtf8(bytes).toStdString();
    }
    if (!data->hasText())
        return {};
    return data->text().toStdString();
}

std::string QtClipboard::whyUnavailable() const
{
    return m_available ? std::string() : std::string("the clipboard needs a graphical session");
}

} // namespace tessil
