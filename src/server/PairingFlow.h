// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/Handshake.h"
#include "server/AsyncKeyStore.h"
#include "server/HandshakeThrottle.h"
#include "server/PairedPhones.h"
#include "server/PairingPanel.h"
#include "server/PromptCooldown.h"
#include "server/Session.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Takes each connection from its hello to its admission: the handshake lines, the limits on handshakes, the
// look-up of a paired phone's key, the question to the user with its answer, and the storing of a new phone's
// key. Each connection's Peer records its stage; the flow moves it forward and never back. It knows nothing of
// what admitted phones do: it hands them to the server through the hooks. Main thread only.
class PairingFlow {
public:
    using SessionId = std::uint64_t;

    struct Hooks {
        // The open session of that id, or null.
        std::function<Session*(SessionId)> session;
        // Sends welcome to a phone that derived its keys (a known one, or one just paired).
        std::function<void(Session&)> welcome;
        // The phone may use this computer from now on.
        std::function<void(Session&)> admit;
        // The list of paired phones changed.
        std::function<void()> phonesChanged;
        // Something the user should hear of, as one line.
        std::function<void(const std::string&)> problem;
    };

    // How the admission deadline and the limits on connections not admitted yet treat a connection at a stage.
    enum class Admission {
        // Its deadline runs, and it may be closed to make room.
        bounded,
        // It waits for the key store, whose calls have a time limit of their own: its deadline starts again when it
        // passes. It may be closed to make room.
        waitingForKeyStore,
        // The question to the user and the storing of the key have time limits of their own: it has no deadline and
        // is never closed to make room.
        exempt,
    };
    static Admission admission(Session::Stage stage);

    struct Identity {
        std::string hostID;
        std::string hostName;
    };

    // Calls into keyStore are made through keys, off the main thread.
    PairingFlow(Hooks hooks, Identity identity, PairedPhones& phones, KeyStore& keyStore, AsyncKeyStore& keys,
        PairingPanel& panel, HandshakeThrottle::Limits limits, PromptCooldown::Delays cooldown,
        HandshakeThrottle::Clock clock);

    // The name the phones are told from now on.
    void setHostName(std::string name) { m_identity.hostName = std::move(name); }

    // A handshake record from a connection in line mode.
    void handshake(SessionId id, Session& session, const Handshake& record);
    // The first sealed message of a connection not admitted yet: true when it admits the phone (a known one
    // proves its key by it), false when the connection must wait (the user is still asked) or was closed.
    bool firstMessage(Session& session);
    // The connection closed: a question about it is withdrawn.
    void closed(SessionId id, const Session& session);
    // Whether the user is being asked about a phone now.
    bool asking() const { return m_asking.has_value(); }

private:
    void takeHello(SessionId id, Session& session, const hs::Hello& hello);
    void answerHello(Session& session, const std::optional<SymmetricKey>& stored);
    void takeReveal(SessionId id, Session& session, const hs::Reveal& reveal);
    void approve(SessionId id);
    void cancel(SessionId id);
    void refuse(Session& session, const std::string& why);
    void verified(Session& session);
    // A reconnection that may now lead to the user being asked counts as a pairing attempt; false when the limits
    // refuse one and the session was closed.
    bool escalate(Session& session);

    Hooks m_hooks;
    Identity m_identity;
    PairedPhones& m_phones;
    KeyStore& m_keyStore;
    AsyncKeyStore& m_keys;
    PairingPanel& m_panel;
    HandshakeThrottle m_throttle;
    PromptCooldown m_cooldown;
    // The one connection whose phone the user is asked about, or whose key is being stored.
    std::optional<SessionId> m_asking;
    // Answers of the panel and of the key store find this gone once the flow is.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
