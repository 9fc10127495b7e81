// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PairingFlow.h"

#include "core/crypto/SecureSession.h"
#include "core/wire/Message.h"
#include "core/wire/Text.h"
#include "server/ConnectionSource.h"
#include "server/DeviceIdentifier.h"
#include "server/PhoneTexts.h"

#include <QHostAddress>

#include <algorithm>

namespace tessil {

namespace {

    // Runs a commit-and-reveal handshake: the hello carries a commitment, this computer answers
    // with its ephemeral key, and the phone's revealed key must match the commitment before keys
    // are derived. A phone with a stored key is then welcomed and admitted by its first sealed
    // message; another waits for the user's approval and for its key to be stored. Work that waits
    // for the key store or the user holds a session id, not the session, and checks the stage
    // again when it returns. m_asking allows one question at a time, from the panel's showing
    // until a refusal, the store's answer or the close.
    constexpr std::size_t deviceNameCharacters = 60;

    using Stage = Session::Stage;

    Bytes publicKeyBytes(const X25519KeyPair& pair)
    {
        return { pair.publicKey().begin(), pair.publicKey().end() };
    }

} // namespace

// The throttle copies the clock before the cooldown moves it: members are initialized in the order
// of their declaration, so m_throttle must stay declared ahead of m_cooldown.
PairingFlow::PairingFlow(Hooks hooks, Identity identity, PairedPhones& phones, KeyStore& keyStore, AsyncKeyStore& keys,
    PairingPanel& panel, HandshakeThrottle::Limits limits, PromptCooldown::Delays cooldown,
    HandshakeThrottle::Clock clock)
    : m_hooks(std::move(hooks))
    , m_identity(std::move(identity))
    , m_phones(phones)
    , m_keyStore(keyStore)
    , m_keys(keys)
    , m_panel(panel)
    , m_throttle(limits, clock)
    , m_cooldown(cooldown, std::move(clock))
{ }

PairingFlow::Admission PairingFlow::admission(Session::Stage stage)
{
    // No default label, so that a compiler can warn when a new stage is not placed here.
    switch (stage) {
    case Stage::checkingKey:
        return Admission::waitingForKeyStore;
    case Stage::askingUser:
    case Stage::storingKey:
        return Admission::exempt;
    case Stage::awaitingHello:
    case Stage::awaitingReveal:
    case Stage::welcomed:
    case Stage::admitted:
        break;
    }
    return Admission::bounded;
}

void PairingFlow::handshake(SessionId id, Session& session, const Handshake& record)
{
    if (auto* hello = record.as<hs::Hello>())
        takeHello(id, session, *hello);
    else if (auto* reveal = record.as<hs::Reveal>())
        takeReveal(id, session, *reveal);
    else
        session.close();
}

void PairingFlow::takeHello(SessionId id, Session& session, const hs::Hello& hello)
{
    auto& peer = session.peer();
    // A second hello would replace the commitment after this computer's key was sent, and would
    // take another attempt from the throttle.
    if (peer.stage != Stage::awaitingHello) {
        session.close();
        return;
    }
    if (hello.version != tessilProtocolVersion) {
        session.sendHandshake(hs::Reject { .reason = std::string(phoneText::updateBothDevices) });
        session.close();
        return;
    }
    // An id that prints like another phone's would let `forget` with the id shown remove the wrong phone.
    if (!printsAsItIs(hello.deviceID)) {
        session.close();
        return;
    }
    // A phone that is not listed can only pair, so its attempt counts against the pairing limits; a listed one
    // has a budget of its own, and counts as a pairing only once it turns out to need the user after all.
    const bool listed = m_phones.contains(hello.deviceID);
    auto attempt = m_throttle.begin(connectionSource(session.peerAddress()),
        listed ? HandshakeThrottle::Kind::reconnection : HandshakeThrottle::Kind::pairing);
    if (!attempt) {
        session.close();
        return;
    }
    peer.attempt = *attempt;
    peer.deviceID = hello.deviceID;
    peer.deviceName = firstCharacters(hello.deviceName, deviceNameCharacters);
    peer.commit = hello.commit;
    // Set before the look-up starts, because its answer is dropped at any other stage. An unlisted
    // phone passes through this stage at once, in answerHello.
    peer.stage = Stage::checkingKey;
    if (!listed) {
        answerHello(session, std::nullopt);
        return;
    }
    // A keyring may wait for the user to unlock it: the answer comes once it has spoken, and meanwhile every
    // other phone is served.
    m_keys.run<std::optional<SymmetricKey>>(
        [store = &m_keyStore, deviceID = peer.deviceID] { return PairedPhones::readKey(*store, deviceID); },
        [this, alive = std::weak_ptr<bool>(m_alive), id](Result<std::optional<SymmetricKey>, std::string> stored) {
            // The flow may be gone by now, so alive is tested before m_hooks is touched; the
            // session may have closed while the key was read.
            Session* current = alive.lock() ? m_hooks.session(id) : nullptr;
            if (!current || current->peer().stage != Stage::checkingKey)
                return;
            // A failed read ends the attempt instead of passing for a missing key, which would
            // send a paired phone to the user again.
            if (!stored) {
                m_hooks.problem("“" + current->peer().deviceName + "” could not reconnect: " + stored.error());
                current->sendHandshake(hs::Reject { .reason = std::string(phoneText::pairingCancelled) });
                current->close();
                return;
            }
            // Listed but without a key: the phone must pair again, so the attempt is moved to the
            // pairing limits before it is told that it is not known.
            if (!*stored && !escalate(*current))
                return;
            answerHello(*current, *stored);
        });
}

void PairingFlow::answerHello(Session& session, const std::optional<SymmetricKey>& stored)
{
    auto& peer = session.peer();
    peer.storedKey = stored;
    peer.stage = Stage::awaitingReveal;
    session.sendHandshake(hs::ServerHello {
        .pub = publicKeyBytes(session.ephemeral()),
        .macID = m_identity.hostID,
        .macName = m_identity.hostName,
        .known = stored.has_value(),
    });
}

void PairingFlow::takeReveal(SessionId id, Session& session, const hs::Reveal& reveal)
{
    auto& peer = session.peer();
    // The phone fixed its key before it saw this computer's, so it cannot pick one to steer the
    // code the user compares. Comparing both ranges to their ends also turns down a commitment of
    // another length.
    const auto digest = SecureSession::commitment(reveal.pub);
    if (peer.stage != Stage::awaitingReveal
        || !std::equal(peer.commit.begin(), peer.commit.end(), digest.begin(), digest.end())) {
        session.close();
        return;
    }
    // A known phone that lost its key is asked about like a new one.
    if (peer.storedKey && !reveal.hasKey && !escalate(session))
        return;
    // A phone that claims a key where none is stored gets nullopt and goes to the user like a new
    // one. Its attempt already counts as a pairing, from takeHello or from the look-up.
    const auto stored = reveal.hasKey ? peer.storedKey : std::nullopt;
    const Bytes hostPub = publicKeyBytes(session.ephemeral());
    auto keys = SecureSession::deriveKeys(
        session.ephemeral(), reveal.pub, reveal.pub, hostPub, peer.deviceID, m_identity.hostID, stored);
    if (!keys) {
        session.close();
        return;
    }
    // Copied out before keys is moved into the session.
    const std::string code = keys->code;
    session.install(std::move(*keys));
    if (session.closed())
        return;
    if (stored) {
        // The phone proves that it holds the same key with its first sealed message.
        peer.stage = Stage::welcomed;
        m_hooks.welcome(session);
        return;
    }
    // A source whose last question went unanswered waits its turn, so that others get theirs.
    if (m_cooldown.waiting(connectionSource(session.peerAddress()))) {
        refuse(session, std::string(phoneText::pairingCancelled));
        return;
    }
    // The refused connection never becomes m_asking, so its closing leaves the other phone's
    // question on the panel.
    if (m_asking) {
        session.send(msg::Denied { .reason = std::string(phoneText::anotherPhonePairing) });
        session.close();
        return;
    }
    // Stage and m_asking are set before the panel shows, since approve and cancel ignore a session
    // at any other stage.
    peer.stage = Stage::askingUser;
    m_asking = id;
    session.send(msg::PairingPending {});
    m_panel.show(
        code, peer.deviceName,
        [this, alive = std::weak_ptr<bool>(m_alive), id] {
            if (alive.lock())
                approve(id);
        },
        [this, alive = std::weak_ptr<bool>(m_alive), id] {
            if (alive.lock())
                cancel(id);
        });
}

void PairingFlow::approve(SessionId id)
{
    Session* session = m_hooks.session(id);
    if (!session || session->peer().stage != Stage::askingUser)
        return;
    auto& peer = session->peer();
    // From here a further answer of the panel does nothing, and a close no longer hides the panel
    // or starts a cooldown.
    peer.stage = Stage::storingKey;
    // Stored before the phone is told anything: a phone listed without its key would fail every reconnection.
    m_keys.run<Result<void, std::string>>(
        [store = &m_keyStore, deviceID = peer.deviceID, key = session->keys()->longTerm] {
            return PairedPhones::storeKey(*store, deviceID, key);
        },
        [this, alive = std::weak_ptr<bool>(m_alive), id, deviceID = peer.deviceID, name = peer.deviceName,
            source = connectionSource(session->peerAddress())](Result<Result<void, std::string>, std::string> stored) {
            if (!alive.lock())
                return;
            Session* current = m_hooks.session(id);
            // If this phone left while its key was being stored, closed has already cleared
            // m_asking and another phone may be asked about; that question must stay.
            if (m_asking == id)
                m_asking.reset();
            // The outer result tells whether the call was carried out, the inner one whether the
            // key was stored.
            std::string why = !stored ? stored.error() : !*stored ? stored->error() : std::string();
            if (why.empty()) {
                if (auto listed = m_phones.list(deviceID, name); !listed) {
                    why = listed.error();
                    // Takes the stored key back, so that none remains for a phone that is not
                    // listed.
                    m_keys.post([store = &m_keyStore, deviceID] { PairedPhones::removeKey(*store, deviceID); });
                }
            }
            if (!why.empty()) {
                m_hooks.problem("“" + name + "” was not paired: " + why);
                if (current)
                    refuse(*current, std::string(phoneText::pairingCancelled));
                return;
            }
            m_cooldown.approved(source);
            m_hooks.phonesChanged();
            // A phone that left meanwhile stays paired and can reconnect with its key; only its
            // admission is skipped.
            if (!current || current->peer().stage != Stage::storingKey)
                return;
            verified(*current);
            current->peer().stage = Stage::admitted;
            m_hooks.welcome(*current);
            m_hooks.admit(*current);
        });
}

void PairingFlow::cancel(SessionId id)
{
    Session* session = m_hooks.session(id);
    if (!session || session->peer().stage != Stage::askingUser)
        return;
    // Cleared before the session closes, so that a call of closed for it returns early and does
    // not double the wait just set.
    m_asking.reset();
    m_cooldown.unanswered(connectionSource(session->peerAddress()));
    refuse(*session, std::string(phoneText::pairingCancelled));
}

void PairingFlow::refuse(Session& session, const std::string& why)
{
    session.send(msg::Denied { .reason = why });
    session.close();
}

bool PairingFlow::firstMessage(Session& session)
{
    auto& peer = session.peer();
    // An admitted phone passes again without a second admit; one still asked about, or whose key
    // is being stored, gets false.
    if (peer.stage != Stage::welcomed)
        return peer.stage == Stage::admitted;
    verified(session);
    peer.stage = Stage::admitted;
    m_hooks.admit(session);
    return true;
}

void PairingFlow::closed(SessionId id, const Session& session)
{
    if (m_asking != id)
        return;
    // While its key is being stored the panel is already gone; the result finds no session.
    if (session.peer().stage == Stage::askingUser) {
        m_panel.hide();
        // Leaving counts like no answer, so a phone cannot bring the question back at once by
        // reconnecting.
        m_cooldown.unanswered(connectionSource(session.peerAddress()));
    }
    m_asking.reset();
}

bool PairingFlow::escalate(Session& session)
{
    auto& peer = session.peer();
    // Without an open attempt there is nothing to convert, which is treated like a refusal by the
    // limits.
    auto pairing
        = peer.attempt ? m_throttle.escalate(*peer.attempt, connectionSource(session.peerAddress())) : std::nullopt;
    if (!pairing) {
        session.close();
        return false;
    }
    peer.attempt = *pairing;
    return true;
}

void PairingFlow::verified(Session& session)
{
    // Taken out of the peer, so that one attempt is reported as verified at most once.
    if (auto attempt = std::exchange(session.peer().attempt, std::nullopt))
        m_throttle.verified(*attempt);
}

} // namespace tessil
