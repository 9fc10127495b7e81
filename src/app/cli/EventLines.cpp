// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/EventLines.h"

#include "terminal/TerminalText.h"

#include <algorithm>

namespace tessil {

namespace {

    std::string quotedName(const std::string& name)
    {
        return "“" + terminalSafeText(name) + "”";
    }

    // The names in after that are not in before, each as often as it is missing.
    std::vector<std::string> added(std::vector<std::string> before, const std::vector<std::string>& after)
    {
        std::vector<std::string> names;
        for (const auto& name : after) {
            if (auto found = std::find(before.begin(), before.end(), name); found != before.end())
                before.erase(found);
            else
                names.push_back(name);
        }
        return names;
    }

} // namespace

EventLines::EventLines(TessilServer& server, std::function<std::string()> whyUntrusted, Output output)
    : m_server(server)
    , m_whyUntrusted(std::move(whyUntrusted))
    , m_output(std::move(output))
    , m_phones(phoneNames())
    , m_connected(server.connectedDevices())
    , m_peeking(server.peekingDevice())
    , m_trusted(server.trusted())
{
    m_connections = {
        QObject::connect(&server, &TessilServer::phonesChanged, &server, [this] { phonesChanged(); }),
        QObject::connect(&server, &TessilServer::connectedDevicesChanged, &server, [this] { connectedChanged(); }),
        QObject::connect(&server, &TessilServer::peekingDeviceChanged, &server, [this] { peekingChanged(); }),
        QObject::connect(&server, &TessilServer::trustedChanged, &server, [this] { trustedChanged(); }),
    };
}

EventLines::~EventLines()
{
    for (const auto& connection : m_connections)
        QObject::disconnect(connection);
}

std::map<std::string, std::string> EventLines::phoneNames() const
{
    std::map<std::string, std::string> names;
    for (const auto& phone : m_server.phones())
        names.emplace(phone.id, phone.name);
    return names;
}

void EventLines::phonesChanged()
{
    auto now = phoneNames();
    for (const auto& [id, name] : m_phones) {
        if (!now.contains(id))
            m_output.event("Forgot " + quotedName(name) + ".");
    }
    for (const auto& [id, name] : now) {
        if (!m_phones.contains(id))
            m_output.event("Paired with " + quotedName(name) + ".");
    }
    m_phones = std::move(now);
}

void EventLines::connectedChanged()
{
    const auto& now = m_server.connectedDevices();
    for (const auto& name : added(now, m_connected))
        m_output.event(quotedName(name) + " disconnected.");
    for (const auto& name : added(m_connected, now))
        m_output.event(quotedName(name) + " connected.");
    m_connected = now;
}

void EventLines::peekingChanged()
{
    const auto& now = m_server.peekingDevice();
    if (m_peeking)
        m_output.event(quotedName(*m_peeking) + " stopped watching the screen.");
    if (now)
        m_output.event(quotedName(*now) + " started watching the screen.");
    m_peeking = now;
}

void EventLines::trustedChanged()
{
    const bool now = m_server.trusted();
    if (now == m_trusted)
        return;
    m_trusted = now;
    if (now)
        m_output.event("Input to this desktop works again.");
    else
        m_output.problem("unavailable: " + m_whyUntrusted());
}

} // namespace tessil
