// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalSession.h"

#include "platform/report/Report.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace tessil {

namespace {

    using portal::remoteDesktop;
    using portal::screenCast;
    const char* const restoreTokenKey = "portalRestoreToken";

    // Bits of the portal's device mask: 1 | 2 = 3 asks for both, and the answer must hold both
    // bits for the session to be used.
    constexpr std::uint32_t keyboardDevice = 1;
    constexpr std::uint32_t pointerDevice = 2;
    constexpr auto askInterval = std::chrono::minutes(1);

    std::chrono::steady_clock::time_point steadyNow()
    {
        return std::chrono::steady_clock::now();
    }

    // Meant for a mask that lacks at least one of the two bits: 0 names both devices, 2 the
    // keyboard, 1 the pointer. With both bits set it would still name the pointer, so
    // finishStart() tests the mask first.
    std::string missingDevices(std::uint32_t devices)
    {
        if ((devices & (keyboardDevice | pointerDevice)) == 0)
            return "the keyboard and the pointer";
        if ((devices & keyboardDevice) == 0)
            return "the keyboard";
        return "the pointer";
    }

    QVariant sessionPath(const QString& handle)
    {
        return QVariant::fromValue(QDBusObjectPath(handle));
    }

} // namespace

PortalSession::PortalSession(QDBusConnection bus, Defaults* defaults, Clock clock)
    : m_bus(std::move(bus))
    , m_request(m_bus)
    , m_token(defaults, restoreTokenKey)
    , m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
    if (!m_bus.isConnected()) {
        setState(State::noPortal, "there is no session bus to reach the desktop portal on");
        return;
    }
    readVersions();
}

PortalSession::~PortalSession()
{
    m_request.cancel();
    if (!m_sessionHandle.isEmpty()) {
        m_bus.call(
            QDBusMessage::createMethodCall(portal::service, m_sessionHandle, portal::session, QStringLiteral("Close")),
            QDBus::NoBlock);
    }
}

// Remote desktop has to come first in the list: without it the reading stops with noPortal. The
// other two interfaces are optional; one that does not answer leaves its version as it was and the
// loop goes on.
void PortalSession::readVersions()
{
    // Read at once, for the status at start.
    for (const QString& interface : { remoteDesktop, screenCast, portal::clipboard }) {
        const auto properties = portal::properties(m_bus, interface);
        if (!properties) {
            if (interface == remoteDesktop) {
                setState(State::noPortal,
                    "the desktop portal's remote desktop interface does not answer: " + properties.error());
                return;
            }
            continue;
        }
        const auto version = properties->value(QStringLiteral("version")).toUInt();
        // Taken only once the portal has answered, so that other threads are not held up by the
        // D-Bus call, and after the setState() above, which locks the same mutex.
        std::lock_guard lock(m_mutex);
        if (interface == remoteDesktop)
            m_remoteDesktopVersion = version;
        else if (interface == screenCast)
            m_screenCastVersion = version;
        else
            m_clipboardVersion = version;
        if (interface == screenCast)
            m_cursorModes = properties->value(QStringLiteral("AvailableCursorModes")).toUInt();
    }
}

void PortalSession::forgetConsent(Defaults& defaults)
{
    PortalRestoreToken(&defaults, restoreTokenKey).forget();
}

// Read in requestClipboard(), after the sources are granted: a change made later than that waits
// for the next session.
void PortalSession::setClipboardWanted(bool wanted)
{
    m_clipboardWanted = wanted;
}

void PortalSession::request()
{
    const auto state = snapshot().state;
    if (state == State::asking || state == State::started)
        return;
    const auto now = m_clock();
    if (m_lastAsk && now - *m_lastAsk < askInterval)
        return;
    if (!m_bus.isConnected())
        return;
    // The place matters: a missing bus has returned above without using up the minute, while a
    // portal that does not answer uses it up and is not read again at each call.
    m_lastAsk = now;
    if (remoteDesktopVersion() == 0) {
        // No portal answered at start: it may have come since.
        readVersions();
        if (remoteDesktopVersion() == 0)
            return;
    }
    ask(true);
}

// Clears what an earlier try left, so that a Start without a stream cannot leave the old node in
// place. An open session must have been closed before, because the handle is dropped here without
// a Close.
void PortalSession::ask(bool withToken)
{
    m_sessionHandle.clear();
    m_devices = 0;
    m_node.reset();
    m_area = {};
    m_tokenSent = false;
    m_withToken = withToken;
    setState(State::asking, "the desktop asks the user to allow remote control; input waits for the answer");
    m_step = Step::create;
    m_request.call(remoteDesktop, QStringLiteral("CreateSession"), {},
        { { QStringLiteral("session_handle_token"), PortalRequest::nextToken() } },
        [this](const PortalAnswer& answer) { answered(answer); });
}

void PortalSession::answered(const PortalAnswer& answer)
{
    using Outcome = PortalAnswer::Outcome;
    if (answer.outcome == Outcome::granted) {
        next(answer.results);
        return;
    }
    if (m_tokenSent && m_step != Step::create) {
        // The token did not restore the consent: it is of no use again, and once the dialog showed the user was
        // asked. Refused before the dialog (a token the portal does not take), it is asked for once more at once,
        // without a token.
        m_token.forget();
        // Neither step has shown the dialog yet, whereas at Start a retry could ask the user
        // twice. m_step is read before closeSession() sets it to none. ask(false) sends no token,
        // so m_tokenSent stays false and a second refusal passes this branch by and gives up.
        if (m_step == Step::selectDevices || m_step == Step::selectSources) {
            closeSession();
            report::info(
                "Input: the desktop portal did not take the kept consent; it asks the user again", reportInput());
            ask(false);
            return;
        }
    }
    if (answer.outcome == Outcome::failed)
        giveUp(State::closed, answer.error);
    else if (answer.outcome == Outcome::refused)
        giveUp(State::refused, "the user did not allow remote control in the desktop's dialog");
    else
        giveUp(State::closed, "the desktop portal ended the request for remote control");
}

// Leads the session from one granted call to the next: CreateSession, SelectDevices,
// SelectSources, the clipboard where it is wanted and lent, Start, and then the warm-up. m_step
// changes before each call goes out, so that its answer is taken for the right step.
void PortalSession::next(const QVariantMap& results)
{
    const auto then = [this](const PortalAnswer& answer) { answered(answer); };
    switch (m_step) {
    case Step::create: {
        m_sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (m_sessionHandle.isEmpty()) {
            giveUp(State::closed, "the desktop portal made no remote desktop session");
            return;
        }
        m_bus.connect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
            SLOT(onClosed(QDBusMessage)));
        QVariantMap options { { QStringLiteral("types"), keyboardDevice | pointerDevice } };
        if (remoteDesktopVersion() >= 2) {
            options.insert(
                QStringLiteral("persist_mode"), m_token.keeps() ? portal::persistUntilRevoked : portal::persistNot);
            if (auto token = m_withToken ? m_token.stored() : std::nullopt) {
                options.insert(QStringLiteral("restore_token"), *token);
                m_tokenSent = true;
            }
        }
        m_step = Step::selectDevices;
        m_request.call(remoteDesktop, QStringLiteral("SelectDevices"), { sessionPath(m_sessionHandle) }, options, then);
        return;
    }
    case Step::selectDevices: {
        QVariantMap options { { QStringLiteral("types"), portal::monitorSource },
            { QStringLiteral("multiple"), false } };
        // The cursor as metadata tells the peek where the pointer is, and the capture draws it in; drawn in by the
        // desktop, the picture shows it but its position is not known.
        if (const auto mode = portal::cursorMode(m_cursorModes))
            options.insert(QStringLiteral("cursor_mode"), mode);
        m_step = Step::selectSources;
        // The screen is selected on the handle of the remote desktop session, so that a single
        // Start covers both input and picture.
        m_request.call(screenCast, QStringLiteral("SelectSources"), { sessionPath(m_sessionHandle) }, options, then);
        return;
    }
    case Step::selectSources:
        requestClipboard();
        return;
    case Step::start:
        finishStart(results);
        return;
    // Nothing granted through m_request belongs to these steps: the clipboard and warm-up calls
    // have watchers of their own.
    case Step::none:
    case Step::clipboard:
    case Step::warmUp:
        return;
    }
}

void PortalSession::requestClipboard()
{
    const auto start = [this] {
        m_step = Step::start;
        m_request.call(remoteDesktop, QStringLiteral("Start"), { sessionPath(m_sessionHandle), QString() }, {},
            [this](const PortalAnswer& answer) { answered(answer); });
    };
    // The clipboard is asked for before the session starts, and only of a portal that has it.
    if (!m_clipboardWanted || !lendsClipboard()) {
        start();
        return;
    }
    m_step = Step::clipboard;
    auto message = QDBusMessage::createMethodCall(
        portal::service, portal::path, portal::clipboard, QStringLiteral("RequestClipboard"));
    message.setArguments({ sessionPath(m_sessionHandle), QVariantMap() });
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, start] {
        watcher->deleteLater();
        // closeSession() cancels m_request but not this call. If the session ended meanwhile,
        // m_step is no longer clipboard, and Start must not be sent for a handle that is gone.
        if (m_step != Step::clipboard)
            return;
        // Refused, the session goes on without the clipboard; the Start's answer says whether it has one.
        if (watcher->isError())
            report::info(
                "Clipboard: the desktop portal refused its clipboard: " + watcher->error().message().toStdString(),
                reportDesktop());
        start();
    });
}

void PortalSession::finishStart(const QVariantMap& results)
{
    m_devices = results.value(QStringLiteral("devices")).toUInt();
    // Both bits are required: an answer of 2 masks to 2, not 3, and the user is told that the
    // keyboard is missing.
    if ((m_devices & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice)) {
        // A token of this answer would restore the same choice at every start, and the user would never be asked
        // again.
        m_token.forget();
        giveUp(State::refused, "the user did not allow remote control of " + missingDevices(m_devices));
        return;
    }
    m_token.startAnswered(results);
    // A session without a stream is kept: input still works, m_node stays empty, and
    // openPipeWireRemote() gives the missing stream as its reason.
    if (auto stream = portal::firstStream(results.value(QStringLiteral("streams")))) {
        m_node = stream->node;
        m_area = { stream->x, stream->y, stream->width, stream->height };
    }
    m_clipboard = results.value(QStringLiteral("clipboard_enabled")).toBool();
    warmUp();
}

void PortalSession::warmUp()
{
    // The desktop makes the session's keyboard and pointer at their first event and may lose that event: a tap of
    // Shift and a motion by nothing make them, before any phone's input is sent. Each waits for the answer to the
    // one before (the portal may reorder calls that arrive together); the session counts as started once the
    // desktop has answered the last.
    m_step = Step::warmUp;
    // Assigned afresh, so that calls left over from a warm-up cut short are dropped. The release
    // has to follow the press, or Shift would stay down. The argument types count as well: the
    // methods' signatures want the keysym as a signed integer, the key's state as an unsigned one
    // and the motion as two doubles.
    m_warmUps = {
        { "NotifyKeyboardKeysym", { int(XKB_KEY_Shift_L), 1u } },
        { "NotifyKeyboardKeysym", { int(XKB_KEY_Shift_L), 0u } },
        { "NotifyPointerMotion", { 0.0, 0.0 } },
    };
    nextWarmUp();
}

// Sends the first call left and runs again from its answer, so that m_warmUps shrinks by one each
// time: after three answered calls the fourth run finds it empty and declares the session started.
void PortalSession::nextWarmUp()
{
    if (m_warmUps.empty()) {
        m_step = Step::none;
        {
            // From here other threads can use the session through these copies, which the mutex
            // guards, unlike the working values they are taken from. setState() comes after them,
            // so that whoever sees started also finds the handle.
            std::lock_guard lock(m_mutex);
            m_runningHandle = m_sessionHandle;
            m_runningNode = m_node;
            m_runningArea = m_area;
            m_runningClipboard = m_clipboard;
        }
        setState(State::started, {});
        return;
    }
    // Copied out rather than bound by reference, because the erase below destroys the element.
    auto [method, arguments] = m_warmUps.front();
    m_warmUps.erase(m_warmUps.begin());
    auto message = QDBusMessage::createMethodCall(portal::service, portal::path, remoteDesktop, method);
    message.setArguments(QVariantList { sessionPath(m_sessionHandle), QVariantMap() } + arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_step != Step::warmUp)
            return;
        QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            giveUp(State::closed, "the desktop portal refused input: " + reply.error().message().toStdString());
            return;
        }
        nextWarmUp();
    });
}

void PortalSession::onClosed(const QDBusMessage& message)
{
    if (m_sessionHandle.isEmpty() || message.path() != m_sessionHandle)
        return;
    m_bus.disconnect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    m_sessionHandle.clear();
    // Closed while the user was being asked: the dialog was dismissed.
    if (m_step != Step::none)
        giveUp(State::refused, "the user did not allow remote control in the desktop's dialog");
    else
        giveUp(State::closed, "the desktop ended the remote control session");
}

void PortalSession::closeSession()
{
    m_request.cancel();
    m_step = Step::none;
    if (m_sessionHandle.isEmpty())
        return;
    // Disconnected before the Close goes out, so that a Closed signal for this handle cannot come
    // back into onClosed() and count as an ending by the desktop.
    m_bus.disconnect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    m_bus.call(
        QDBusMessage::createMethodCall(portal::service, m_sessionHandle, portal::session, QStringLiteral("Close")),
        QDBus::NoBlock);
    m_sessionHandle.clear();
}

void PortalSession::giveUp(State state, std::string why)
{
    closeSession();
    setState(state, std::move(why) + "; the next phone that connects asks again");
}

// A new state also ends what belonged to the session before: its hang, and the releases kept for
// it, which would otherwise go to a session that never saw the presses. Outside started the
// running handle goes too, and send() returns false from then on.
void PortalSession::setState(State state, std::string why)
{
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_why = std::move(why);
        m_hung = false;
        m_releases.clear();
        if (state != State::started) {
            m_runningHandle.clear();
            m_runningNode.reset();
            m_runningArea = {};
            m_runningClipboard = false;
        }
    }
    emit stateChanged();
}

// Everything is copied under one lock, so that handle, node and area belong to the same session;
// callers then make their D-Bus calls without holding it.
PortalSession::Snapshot PortalSession::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return { m_state, m_runningHandle, m_runningNode, m_runningArea, m_hung && m_state == State::started,
        m_runningClipboard };
}

std::string PortalSession::whyNot() const
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::started:
        if (m_hung)
            return "the desktop portal does not answer: it left input unanswered for more than "
                + std::to_string(sendTimeout.count()) + " ms, and the phones' input is dropped until it answers again";
        return {};
    case State::idle: {
        std::string why = "input waits for the user's consent, asked through the desktop portal when the first "
                          "phone connects";
        if (m_remoteDesktopVersion == 1)
            why += " (this portal, RemoteDesktop version 1, cannot remember it: it is asked at every start)";
        else if (!m_token.keeps())
            why += " (it is asked at every start, as the settings ask)";
        return why;
    }
    case State::asking:
    case State::refused:
    case State::closed:
    case State::noPortal:
        break;
    }
    return m_why;
}

std::uint32_t PortalSession::remoteDesktopVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteDesktopVersion;
}

std::uint32_t PortalSession::screenCastVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_screenCastVersion;
}

// True means that the portal answered the event within sendTimeout, and the calling thread is
// blocked until then. False covers a session that does not run, a hung portal and an error reply.
bool PortalSession::send(const char* method, const QVariantList& arguments, const QVariantMap& options)
{
    const auto running = snapshot();
    if (running.handle.isEmpty())
        return false;
    // A key or button's change of state: its code and whether it goes down.
    const bool pressOrRelease
        = (std::strcmp(method, "NotifyKeyboardKeycode") == 0 || std::strcmp(method, "NotifyKeyboardKeysym") == 0
              || std::strcmp(method, "NotifyPointerButton") == 0)
        && arguments.size() == 2;
    // While the portal hangs, a release is kept and other input is dropped: key arguments { 30, 0
    // } go into m_releases, { 30, 1 } do not. Otherwise a key that was down when the portal
    // stopped answering would stay down.
    if (running.hung) {
        if (pressOrRelease && arguments[1].toUInt() == 0)
            keepRelease(method, arguments);
        // No timer does this: a probe goes out only when input is sent, so a hang is noticed as
        // over by the events that keep coming.
        probe(running.handle);
        return false;
    }
    auto message = QDBusMessage::createMethodCall(portal::service, portal::path, remoteDesktop, method);
    message.setArguments(QVariantList { QVariant::fromValue(QDBusObjectPath(running.handle)), options } + arguments);
    // The portal may carry out calls that arrive together in any order (it handles each on a thread of its own):
    // each waits for the answer to the one before, which the portal gives once it has passed the event on.
    const auto reply = m_bus.call(message, QDBus::Block, int(sendTimeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QDBusError error(reply);
    // Only a missing answer counts as a hang. An error that the portal does send shows that it
    // still answers, and just this one event is lost.
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
        {
            std::lock_guard lock(m_mutex);
            m_hung = true;
            m_lastProbe = std::chrono::steady_clock::now();
        }
        // The portal may still carry out a press it left unanswered.
        if (pressOrRelease)
            keepRelease(method, { arguments[0], 0u });
        report::warning(
            "Input: the desktop portal left " + std::string(method) + " unanswered; input is dropped until it answers",
            reportInput());
        emit stateChanged();
    }
    return false;
}

void PortalSession::probe(const QString& handle)
{
    // One at a time and at most one a second, so that a hung portal does not pile them up: a motion by nothing,
    // which the desktop passes on as it would an event.
    constexpr auto probeInterval = std::chrono::seconds(1);
    // Without an answer onProbeFailed() runs after 5 s. By then the one second between probes is
    // long over, so the next event sent probes again at once.
    constexpr int probeTimeoutMs = 5000;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (m_probing || now - m_lastProbe < probeInterval)
            return;
        m_probing = true;
        m_lastProbe = now;
    }
    auto message = QDBusMessage::createMethodCall(portal::service, portal::path, remoteDesktop, "NotifyPointerMotion");
    message.setArguments({ QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap(), 0.0, 0.0 });
    // The answer comes on the main thread, where this object lives, whichever thread asked.
    if (!m_bus.callWithCallback(message, this, SLOT(onProbeAnswered()), SLOT(onProbeFailed()), probeTimeoutMs)) {
        // The call was not sent, so neither slot will run; left set, the flag would hold back
        // later probes.
        std::lock_guard lock(m_mutex);
        m_probing = false;
    }
}

// Holds each release once: an unanswered press { 30, 1 } stores { 30, 0 }, and the real release of
// that key, when it comes during the hang, adds nothing.
void PortalSession::keepRelease(const char* method, const QVariantList& arguments)
{
    std::lock_guard lock(m_mutex);
    const std::pair<QString, QVariantList> release { QString::fromLatin1(method), arguments };
    if (std::find(m_releases.begin(), m_releases.end(), release) == m_releases.end())
        m_releases.push_back(release);
}

void PortalSession::onProbeAnswered()
{
    std::vector<std::pair<QString, QVariantList>> releases;
    QString handle;
    {
        std::lock_guard lock(m_mutex);
        m_probing = false;
        // setState() may have ended the session while the probe was under way; it has then cleared
        // both the hang and the releases, and nothing is left to send.
        if (!m_hung)
            return;
        m_hung = false;
        releases = std::exchange(m_releases, {});
        handle = m_runningHandle;
    }
    report::info("Input: the desktop portal answers again", reportInput());
    for (const auto& [method, arguments] : releases) {
        auto message = QDBusMessage::createMethodCall(portal::service, portal::path, remoteDesktop, method);
        message.setArguments(QVariantList { QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap() } + arguments);
        // Not waited for, unlike in send(): this runs on the main thread, and the order of
        // releases among themselves does not matter.
        m_bus.call(message, QDBus::NoBlock);
    }
    emit stateChanged();
}

// The hang and the kept releases stay as they are; only another probe becomes possible.
void PortalSession::onProbeFailed()
{
    std::lock_guard lock(m_mutex);
    m_probing = false;
}

// Unlike PortalScreenCast's method of this name, it neither asks for a session nor waits for one:
// request() must have led to a started session before, else the reason is returned.
Result<PipeWireTarget, std::string> PortalSession::openPipeWireRemote()
{
    const auto running = snapshot();
    if (running.handle.isEmpty())
        return fail(whyNot());
    if (!running.node)
        return fail(std::string("the desktop portal gave no screen stream"));
    auto fd = portal::openPipeWireRemote(m_bus, running.handle, int(openTimeout.count()));
    if (!fd)
        return fail(fd.error());
    PipeWireTarget target;
    target.remote = UniqueFd(*fd);
    target.node = *running.node;
    target.area = { running.area.x, running.area.y, running.area.width, running.area.height, 1 };
    return target;
}

// Both interfaces count: remote desktop version 2 with clipboard version 1 is enough, while remote
// desktop version 1 or clipboard version 0 is not.
bool PortalSession::lendsClipboard() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteDesktopVersion >= 2 && m_clipboardVersion > 0;
}

// A QDBusConnection is a handle to a shared connection, so the caller's copy talks to the portal
// under the same bus name as the session.
QDBusConnection PortalSession::bus() const
{
    return m_bus;
}

} // namespace tessil
