// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Clipboard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

namespace tessil {

class PortalSession;

// The desktop's clipboard as the desktop portal lends it to its remote desktop session (the Clipboard interface of
// xdg-desktop-portal 1.17 and later, asked for with the session: PortalSession::setClipboardWanted), plain text
// only. Reachable while the session runs with the clipboard; before that, the reason says what it waits for.
// The text set is offered to the desktop and handed over when a program pastes it; the text read is the
// clipboard's owner's, read through a pipe the portal gives. Used on the main thread, where the portal's signals
// arrive; a desktop that does not hand the text over within a second reads as an empty clipboard.
class PortalClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    explicit PortalClipboard(std::shared_ptr<PortalSession> session);
    ~PortalClipboard() override;

    void setText(const std::string& text) override;
    std::string text() override;
    std::string whyUnavailable() const override;

    // The most a text read or handed over may hold.
    static constexpr std::size_t maxText = 1 << 20;

private slots:
    void onSelectionTransfer(const QDBusMessage& message);
    void onSelectionOwnerChanged(const QDBusMessage& message);

private:
    // The session's handle while it runs with the clipboard, else empty.
    QString clipboardSession() const;

    std::shared_ptr<PortalSession> m_session;
    QDBusConnection m_bus;
    // The text this session offered, while the clipboard is still its own.
    std::optional<std::string> m_offered;
    QString m_offeredIn;
    // The formats the clipboard's owner offers, as the portal last said; empty while it has not said.
    QStringList m_offers;
};

} // namespace tessil
