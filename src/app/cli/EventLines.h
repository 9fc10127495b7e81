// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TessilServer.h"

#include <QMetaObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// One line per thing that happens to the running server, for whoever reads its output (the journal of a service):
// phones paired, forgotten, connected, gone, watching the screen or no longer, and input working again, as events;
// input that stops working, as a problem. Names are quoted and made safe for a terminal. Only changes after
// construction are told.
class EventLines final {
public:
    struct Output {
        // A line without its line end.
        std::function<void(const std::string&)> event;
        std::function<void(const std::string&)> problem;
    };

    // whyUntrusted: what keeps input from working, for the problem line.
    EventLines(TessilServer& server, std::function<std::string()> whyUntrusted, Output output);
    // Nothing more is told once the server is being taken down.
    ~EventLines();

    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

private:
    std::map<std::string, std::string> phoneNames() const;
    void phonesChanged();
    void connectedChanged();
    void peekingChanged();
    void trustedChanged();

    TessilServer& m_server;
    std::function<std::string()> m_whyUntrusted;
    Output m_output;
    std::map<std::string, std::string> m_phones;
    std::vector<std::string> m_connected;
    std::optional<std::string> m_peeking;
    bool m_trusted;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace tessil
