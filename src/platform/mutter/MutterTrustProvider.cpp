// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mutter/MutterTrustProvider.h"

#include "platform/mutter/MutterSession.h"

namespace tessil {

// Answers whether input can reach the desktop from the session's state, and passes the questions
// to the fallback once the session is refused or skipped. An admitted phone asks for the session;
// if the refusal comes later, the state signal passes that admission on to the fallback, once.
MutterTrustProvider::MutterTrustProvider(
    std::shared_ptr<MutterSession> session, std::unique_ptr<TrustProvider> fallback)
    : m_session(std::move(session))
    , m_fallback(std::move(fallback))
{
    // Mutter's refusal comes after the phone that asked was admitted: the fallback is asked for it then.
    m_stateChanged = QObject::connect(m_session.get(), &MutterSession::stateChanged, m_session.get(), [this] {
        if (m_phoneAdmitted && !m_fallbackAsked && fellBack()) {
            m_fallbackAsked = true;
            m_fallback->phoneAdmitted();
        }
    });
}

MutterTrustProvider::~MutterTrustProvider()
{
    // The session is shared and may outlive this object, while the connected lambda holds a bare
    // this.
    QObject::disconnect(m_stateChanged);
}

bool MutterTrustProvider::fellBack() const
{
    const auto state = m_session->snapshot().state;
    return state == MutterSession::State::refused || state == MutterSession::State::skipped;
}

bool MutterTrustProvider::trusted()
{
    if (fellBack())
        return m_fallback->trusted();
    return m_session->snapshot().state == MutterSession::State::started;
}

std::string MutterTrustProvider::whyUntrusted()
{
    if (fellBack()) {
        // The portal's own line, and why mutter's session was passed over.
        const auto why = m_fallback->whyUntrusted();
        const auto skipped = "mutter's own remote desktop is not used: " + m_session->whyNot();
        // An empty answer stays empty, so that the added note does not turn trust into a
        // complaint.
        return why.empty() ? why : why + " (" + skipped + ")";
    }
    const auto why = m_session->whyNot();
    return why.empty() ? why : "Input cannot reach the desktop: " + why;
}

std::string MutterTrustProvider::inputRoute()
{
    if (fellBack())
        return "the desktop portal, whose dialog asks the user to allow remote control, since " + m_session->whyNot();
    return "mutter's own remote desktop session, which asks nothing at start";
}

void MutterTrustProvider::phoneAdmitted()
{
    m_phoneAdmitted = true;
    // With the session already given up, no state change need follow, so the fallback is asked
    // directly, for each phone. The flag keeps a later signal from asking again.
    if (fellBack()) {
        m_fallbackAsked = true;
        m_fallback->phoneAdmitted();
        return;
    }
    m_session->request();
}

} // namespace tessil
