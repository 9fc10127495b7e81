// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/DataControlPasteBoard.h"

#include "platform/wayland/WaylandClipboard.h"

namespace tessil {

DataControlPasteBoard::DataControlPasteBoard()
    : m_clipboard(std::make_unique<WaylandClipboard>())
{ }

DataControlPasteBoard::~DataControlPasteBoard() = default;

std::string DataControlPasteBoard::text()
{
    return m_clipboard->text();
}

void DataControlPasteBoard::place(const std::string& text)
{
    m_clipboard->setText(text);
}

bool DataControlPasteBoard::holdsPlaced()
{
    return m_clipboard->holdsOwnText();
}

bool DataControlPasteBoard::restore(const std::string& text)
{
    // The compositor takes the selections in the order they come: a copy made between the check and this set, a
    // round trip apart, would lose to it.
    if (!m_clipboard->holdsOwnText())
        return false;
    m_clipboard->setText(text);
    return true;
}

std::string DataControlPasteBoard::whyUnavailable() const
{
    return m_clipboard->whyUnavailable();
}

} // namespace tessil
