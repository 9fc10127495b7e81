// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/AdmissionLimits.h"
#include "server/Session.h"

#include <QHostAddress>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Holds the connections that are not admitted yet to their limits: each has a deadline from its acceptance, and
// past the limits on their number (in all, and from one source), on the bytes they hold and on the descriptors
// left, the oldest are closed first. How a stage counts (bounded, waiting for the key store, exempt) is the pairing
// flow's answer. The gate only closes sessions; each close comes back to it through closed. Main thread only.
class AdmissionGate {
public:
    // freeDescriptors: how many more descriptors the process may open, or nothing when that cannot be told; empty
    // when it is never asked.
    AdmissionGate(
        AdmissionLimits limits, SessionLookup session, std::function<std::optional<std::size_t>()> freeDescriptors);

    AdmissionGate(const AdmissionGate&) = delete;
    AdmissionGate& operator=(const AdmissionGate&) = delete;

    // A connection just accepted from that address: its deadline starts, and older ones make room for it.
    void accepted(SessionId id, const QHostAddress& address);
    // The connection read bytes and is still open: what it holds is counted anew.
    void received(SessionId id);
    // The connection's phone was admitted: it is no longer bounded.
    void admitted(const Session& session);
    // The connection closed.
    void closed(SessionId id);

    std::size_t connections() const { return m_pending.size(); }
    std::size_t heldBytes() const { return m_held; }

private:
    struct Pending {
        std::string source;
        std::size_t held = 0;
        std::unique_ptr<QTimer> deadline;
    };

    void forget(std::map<SessionId, Pending>::iterator entry);
    void deadlinePassed(SessionId id);
    void makeRoom(SessionId newest, const std::string& source);
    // The oldest open pending session that may be closed to make room and matches; null when none does.
    Session* oldest(const std::function<bool(SessionId)>& matches) const;

    AdmissionLimits m_limits;
    SessionLookup m_session;
    std::function<std::optional<std::size_t>()> m_freeDescriptors;
    // Oldest first.
    std::map<SessionId, Pending> m_pending;
    std::size_t m_held = 0;
};

} // namespace tessil
