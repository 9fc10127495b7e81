// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/AdmissionGate.h"

#include "server/ConnectionSource.h"
#include "server/PairingFlow.h"

#include <algorithm>

namespace tessil {

// Tracks connections from acceptance until they are admitted or closed, and closes those that
// overstay or crowd out others. A passed deadline closes its own session; a new connection or
// received bytes can close others, picked by oldest. Closing a session does not itself erase its
// entry: the close is reported back through closed, where forget removes the entry and its bytes,
// and that is how the loops see their counts fall.
AdmissionGate::AdmissionGate(
    AdmissionLimits limits, SessionLookup session, std::function<std::optional<std::size_t>()> freeDescriptors)
    : m_limits(limits)
    , m_session(std::move(session))
    , m_freeDescriptors(std::move(freeDescriptors))
{ }

void AdmissionGate::accepted(SessionId id, const QHostAddress& address)
{
    auto& pending = m_pending[id];
    pending.source = connectionSource(address);
    pending.deadline = std::make_unique<QTimer>();
    pending.deadline->setSingleShot(true);
    // The timer is also the connection's context, so the handler goes with it.
    QObject::connect(
        pending.deadline.get(), &QTimer::timeout, pending.deadline.get(), [this, id] { deadlinePassed(id); });
    pending.deadline->start(m_limits.deadline);
    makeRoom(id, pending.source);
}

void AdmissionGate::admitted(const Session& session)
{
    for (auto entry = m_pending.begin(); entry != m_pending.end(); ++entry) {
        // Entries are keyed by id but the caller has only the session, so each id is looked up and
        // the pointers compared. The walk must end after forget, which invalidates the iterator.
        if (m_session(entry->first) == &session) {
            forget(entry);
            return;
        }
    }
}

void AdmissionGate::closed(SessionId id)
{
    if (auto entry = m_pending.find(id); entry != m_pending.end())
        forget(entry);
}

void AdmissionGate::forget(std::map<SessionId, Pending>::iterator entry)
{
    // m_held is the sum of the entries' held bytes, so the entry's share is taken off before it is
    // erased.
    m_held -= entry->second.held;
    // The session may be closing from inside its deadline's own signal.
    entry->second.deadline->stop();
    entry->second.deadline.release()->deleteLater();
    m_pending.erase(entry);
}

void AdmissionGate::deadlinePassed(SessionId id)
{
    auto found = m_pending.find(id);
    Session* late = m_session(id);
    if (found == m_pending.end() || !late)
        return;
    switch (PairingFlow::admission(late->peer().stage)) {
    case PairingFlow::Admission::waitingForKeyStore:
        // The phone's time runs again once the key store has answered.
        found->second.deadline->start(m_limits.deadline);
        return;
    // The single-shot timer is not started again, so no further deadline runs here.
    case PairingFlow::Admission::exempt:
        return;
    case PairingFlow::Admission::bounded:
        late->close();
        return;
    }
}

void AdmissionGate::received(SessionId id)
{
    auto found = m_pending.find(id);
    Session* reading = m_session(id);
    if (found == m_pending.end() || !reading)
        return;
    const std::size_t held = reading->buffered();
    // Replaces the old share with the new one: of 900 bytes in all, a connection going from 300 to
    // 100 leaves 700.
    m_held = m_held - found->second.held + held;
    found->second.held = held;
    while (m_held > m_limits.heldBytes) {
        // Closing a connection that holds nothing would free nothing. The one that just read may
        // itself be chosen. When only exempt ones hold bytes, none is found and the total stays
        // over the limit.
        Session* first = oldest([this](SessionId other) { return m_pending.at(other).held > 0; });
        if (!first)
            break;
        first->close();
    }
}

void AdmissionGate::makeRoom(SessionId newest, const std::string& source)
{
    auto fromSource = [&] {
        return std::ranges::count_if(m_pending, [&](const auto& entry) { return entry.second.source == source; });
    };
    // The newcomer is already in the map: with a limit of 16, the 17th from a source closes the
    // oldest of them.
    while (static_cast<std::size_t>(fromSource()) > m_limits.perSource) {
        Session* first = oldest([&](SessionId id) { return m_pending.at(id).source == source; });
        if (!first)
            break;
        first->close();
    }
    while (m_pending.size() > m_limits.total) {
        Session* first = oldest([](SessionId) { return true; });
        if (!first)
            break;
        first->close();
    }
    if (!m_freeDescriptors)
        return;
    // The shortfall is worked out once: with 30 free and 32 to spare, at most two are closed. An
    // unknown count closes none.
    if (auto free = m_freeDescriptors(); free && *free < m_limits.spareDescriptors) {
        // Each close gives its descriptor back at once. The newest connection stays: when the others are not
        // enough, the descriptors are held by what this program needs, and closing it would only shut phones out.
        for (std::size_t missing = m_limits.spareDescriptors - *free; missing > 0; --missing) {
            Session* first = oldest([newest](SessionId id) { return id != newest; });
            if (!first)
                break;
            first->close();
        }
    }
}

Session* AdmissionGate::oldest(const std::function<bool(SessionId)>& matches) const
{
    for (const auto& [id, pending] : m_pending) {
        Session* candidate = m_session(id);
        // A closed session may still have its entry; passing over it keeps the loops from choosing
        // it again.
        if (!candidate || candidate->closed())
            continue;
        // Only exempt sessions are spared. One waiting for the key store can be closed here,
        // although its deadline is extended.
        if (PairingFlow::admission(candidate->peer().stage) == PairingFlow::Admission::exempt)
            continue;
        if (matches(id))
            return candidate;
    }
    return nullptr;
}

} // namespace tessil
