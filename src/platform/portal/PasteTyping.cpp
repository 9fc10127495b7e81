// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PasteTyping.h"

#include <QEventLoop>
#include <QString>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>

namespace tessil {

namespace {

    // After Control-V, how long the application is given to fetch the clipboard before the next key; this thread
    // serves it meanwhile where Tessil holds the clipboard itself (data control).
    constexpr std::chrono::milliseconds pasteFetch { 150 };
    // How long typing must pause before the user's own clipboard is put back.
    constexpr std::chrono::milliseconds restoreAfter { 1500 };

} // namespace

std::function<void()> PasteTyping::controlVByKeysym(std::function<void(std::uint32_t keysym, bool down)> send)
{
    return [send = std::move(send)] {
        send(XKB_KEY_Control_L, true);
        send(XKB_KEY_v, true);
        send(XKB_KEY_v, false);
        send(XKB_KEY_Control_L, false);
    };
}

PasteTyping::PasteTyping(
    std::unique_ptr<PasteBoard> pasteBoard, std::function<void()> pressPaste, std::function<bool()> running)
    : m_pasteBoard(std::move(pasteBoard))
    , m_pressPaste(std::move(pressPaste))
    , m_running(std::move(running))
{
    // A text comes one character at a time: the characters outside the layout wait until the text's next
    // character of the layout, or the end of what this thread was given to do, and go as one paste.
    m_pasteSoon.setSingleShot(true);
    m_pasteSoon.setInterval(0);
    QObject::connect(&m_pasteSoon, &QTimer::timeout, [this] { pasteHeldBack(); });
    m_restoreLater.setSingleShot(true);
    m_restoreLater.setInterval(restoreAfter);
    QObject::connect(&m_restoreLater, &QTimer::timeout, [this] { restoreClipboard(); });
}

PasteTyping::~PasteTyping()
{
    pasteHeldBack();
    restoreClipboard();
}

bool PasteTyping::holdBack(char32_t scalar, ModifierSet modifiers)
{
    if (!m_pasteBoard || !modifiers.empty() || scalar < 0x20 || !m_pasteBoard->whyUnavailable().empty())
        return false;
    m_heldBack.push_back(scalar);
    m_pasteSoon.start();
    return true;
}

void PasteTyping::pasteHeldBack()
{
    m_pasteSoon.stop();
    if (m_heldBack.empty())
        return;
    const auto text = QString::fromUcs4(m_heldBack.data(), qsizetype(m_heldBack.size())).toStdString();
    m_heldBack.clear();
    if (!m_running())
        return;
    // Taken since the last paste, the clipboard holds what is to come back.
    if (!m_usersClipboard || !m_pasteBoard->holdsPlaced())
        m_usersClipboard = m_pasteBoard->text();
    m_pasteBoard->place(text);
    m_pressPaste();
    QEventLoop fetching;
    QTimer::singleShot(pasteFetch, &fetching, &QEventLoop::quit);
    fetching.exec();
    m_restoreLater.start();
}

void PasteTyping::restoreClipboard()
{
    m_restoreLater.stop();
    // Only over the paste's own text: a newer one is the user's now.
    if (m_usersClipboard && m_pasteBoard)
        m_pasteBoard->restore(*m_usersClipboard);
    m_usersClipboard.reset();
}

std::string PasteTyping::whyUnavailable() const
{
    if (!m_pasteBoard)
        return "there is no clipboard";
    return m_pasteBoard->whyUnavailable();
}

} // namespace tessil
