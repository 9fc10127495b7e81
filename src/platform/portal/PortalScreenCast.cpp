// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalScreenCast.h"

#include "platform/report/Report.h"

#include <QDBusObjectPath>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace tessil {

namespace {

    // The token is kept under another key than PortalSession's, so that either consent can be
    // stored or forgotten without touching the other.
    const char* const restoreTokenKey = "portalScreenCastRestoreToken";
    constexpr auto askInterval = std::chrono::minutes(1);
    // SelectSources' persist_mode and restore_token came with this version of the interface.
    constexpr std::uint32_t persistingVersion = 4;

    std::chrono::steady_clock::time_point steadyNow()
    {
        return std::chrono::steady_clock::now();
    }

    // The portal takes the handle as a D-Bus object path; a plain QString would be sent as a
    // string and the method's signature would not match.
    QVariant sessionPath(const QString& handle)
    {
        return QVariant::fromValue(QDBusObjectPath(handle));
    }

} // namespace

// m_request is built from the member m_bus, since the parameter has been moved from by then; m_bus
// must therefore stay declared before it.
PortalScreenCast::PortalScreenCast(QDBusConnection bus, Defaults* defaults, Clock clock)
    : m_bus(std::move(bus))
    , m_request(m_bus)
    , m_token(defaults, restoreTokenKey)
    , m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
    if (!m_bus.isConnected()) {
        setState(State::noPortal, "there is no session bus to reach the desktop portal on");
        return;
    }
    readVersion();
}

PortalScreenCast::~PortalScreenCast()
{
    // Not giveUp(): the session is closed but the state is left alone, so no stateChanged() comes
    // from an object being destroyed.
    closeSession();
}

std::shared_ptr<PortalScreenCast> PortalScreenCast::make(QDBusConnection bus, Defaults* defaults)
{
    return shareAcrossThreads(new PortalScreenCast(std::move(bus), defaults));
}

void PortalScreenCast::forgetConsent(Defaults& defaults)
{
    PortalRestoreToken(&defaults, restoreTokenKey).forget();
}

void PortalScreenCast::readVersion()
{
    const auto properties = portal::properties(m_bus, portal::screenCast);
    if (!properties) {
        setState(State::noPortal, "the desktop portal's screen cast interface does not answer: " + properties.error());
        return;
    }
    m_cursorModes = properties->value(QStringLiteral("AvailableCursorModes")).toUInt();
    std::lock_guard lock(m_mutex);
    m_version = properties->value(QStringLiteral("version")).toUInt();
    // Reached from request() too, once a portal has come. The fields are set directly, since
    // setState() would lock the same mutex a second time.
    if (m_state == State::noPortal) {
        m_state = State::idle;
        m_why.clear();
    }
}

void PortalScreenCast::request()
{
    const auto current = state();
    if (current == State::asking || current == State::started || !m_bus.isConnected())
        return;
    const auto now = m_clock();
    // After an ask at 0 s that was refused, a request at 59 s does nothing and one at 60 s asks
    // again.
    if (m_lastAsk && now - *m_lastAsk < askInterval)
        return;
    // Noted before the version is read, so that an absent portal too is looked for at most once a
    // minute.
    m_lastAsk = now;
    if (version() == 0) {
        // No portal answered at start: it may have come since.
        readVersion();
        if (version() == 0)
            return;
    }
    ask(true);
}

// Starts the chain CreateSession, SelectSources, Start, in which next() sends each call once the
// one before is granted. The handle is cleared without a Close, so a caller must have closed any
// earlier session first.
void PortalScreenCast::ask(bool withToken)
{
    m_sessionHandle.clear();
    m_withToken = withToken;
    m_tokenSent = false;
    setState(State::asking, "the desktop asks the user to allow sharing the screen; the peek waits for the answer");
    m_step = Step::create;
    m_request.call(portal::screenCast, QStringLiteral("CreateSession"), {},
        { { QStringLiteral("session_handle_token"), PortalRequest::nextToken() } },
        [this](const PortalAnswer& answer) { answered(answer); });
}

void PortalScreenCast::answered(const PortalAnswer& answer)
{
    using Outcome = PortalAnswer::Outcome;
    if (answer.outcome == Outcome::granted) {
        next(answer.results);
        return;
    }
    if (m_tokenSent) {
        // The token did not restore the consent: it is of no use again. Refused before the dialog (a token the
        // portal finds malformed), the user is asked once more at once, without one.
        m_token.forget();
        // The step is tested before closeSession() resets it. The second ask is not held back by
        // the minute in request(), and it cannot loop: without a token m_tokenSent stays false,
        // and another refusal goes on to giveUp(). The state stays asking meanwhile, so waiting
        // threads keep waiting.
        if (m_step == Step::selectSources) {
            closeSession();
            report::info("Screen peek: the desktop portal did not take the kept consent; it asks the user again",
                reportScreen());
            ask(false);
            return;
        }
    }
    if (answer.outcome == Outcome::failed)
        giveUp(State::closed, answer.error);
    else if (answer.outcome == Outcome::refused)
        giveUp(State::refused, "the user did not allow sharing the screen in the desktop's dialog");
    else
        giveUp(State::closed, "the desktop portal ended the request to share the screen");
}

// m_step names the call that has just been granted. Each case reads that answer and moves m_step
// on before it sends the next call, so that the next answer finds the step it belongs to.
void PortalScreenCast::next(const QVariantMap& results)
{
    const auto then = [this](const PortalAnswer& answer) { answered(answer); };
    switch (m_step) {
    case Step::create: {
        m_sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (m_sessionHandle.isEmpty()) {
            giveUp(State::closed, "the desktop portal made no screen cast session");
            return;
        }
        // Connected before the dialog can show, so that a session closed while the user is being
        // asked ends the wait.
        m_bus.connect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
            SLOT(onClosed(QDBusMessage)));
        QVariantMap options { { QStringLiteral("types"), portal::monitorSource },
            { QStringLiteral("multiple"), false } };
        if (const auto mode = portal::cursorMode(m_cursorModes))
            options.insert(QStringLiteral("cursor_mode"), mode);
        if (version() >= persistingVersion) {
            options.insert(
                QStringLiteral("persist_mode"), m_token.keeps() ? portal::persistUntilRevoked : portal::persistNot);
            if (auto token = m_withToken ? m_token.stored() : std::nullopt) {
                options.insert(QStringLiteral("restore_token"), *token);
                m_tokenSent = true;
            }
        }
        m_step = Step::selectSources;
        m_request.call(
            portal::screenCast, QStringLiteral("SelectSources"), { sessionPath(m_sessionHandle) }, options, then);
        return;
    }
    case Step::selectSources:
        m_step = Step::start;
        m_request.call(
            portal::screenCast, QStringLiteral("Start"), { sessionPath(m_sessionHandle), QString() }, {}, then);
        return;
    case Step::start: {
        auto stream = portal::firstStream(results.value(QStringLiteral("streams")));
        if (!stream) {
            // Its token would restore a choice of nothing at every start.
            m_token.forget();
            giveUp(State::refused, "the user shared no screen in the desktop's dialog");
            return;
        }
        m_token.startAnswered(results);
        m_step = Step::none;
        {
            // Published before setState() announces the start: a thread woken by it reads the
            // handle and the stream at once and must find both.
            std::lock_guard lock(m_mutex);
            m_runningHandle = m_sessionHandle;
            m_stream = stream;
        }
        setState(State::started, {});
        return;
    }
    case Step::none:
        return;
    }
}

void PortalScreenCast::onClosed(const QDBusMessage& message)
{
    if (m_sessionHandle.isEmpty() || message.path() != m_sessionHandle)
        return;
    m_bus.disconnect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    // Cleared before giveUp(), so that closeSession() sends no Close to a session that has already
    // ended.
    m_sessionHandle.clear();
    if (m_step != Step::none)
        giveUp(State::refused, "the user did not allow sharing the screen in the desktop's dialog");
    else
        giveUp(State::closed, "the desktop ended the sharing of the screen");
}

void PortalScreenCast::closeSession()
{
    m_request.cancel();
    m_step = Step::none;
    if (m_sessionHandle.isEmpty())
        return;
    m_bus.disconnect(portal::service, m_sessionHandle, portal::session, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    // Sent without waiting for a reply, so that neither a retry nor the destructor is held up by a
    // slow portal.
    m_bus.call(
        QDBusMessage::createMethodCall(portal::service, m_sessionHandle, portal::session, QStringLiteral("Close")),
        QDBus::NoBlock);
    m_sessionHandle.clear();
}

void PortalScreenCast::giveUp(State state, std::string why)
{
    closeSession();
    setState(state, std::move(why) + "; a later peek asks again");
}

// Every state but started drops the handle and the stream, so that openPipeWireRemote() cannot use
// a session that has ended. The lock is released before the signal: a slot that calls state() or
// whyNot() would otherwise lock the mutex twice.
void PortalScreenCast::setState(State state, std::string why)
{
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_why = std::move(why);
        if (state != State::started) {
            m_runningHandle.clear();
            m_stream.reset();
        }
    }
    m_changed.notify_all();
    emit stateChanged();
}

PortalScreenCast::State PortalScreenCast::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::string PortalScreenCast::whyNot() const
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::started:
        return {};
    case State::idle:
        if (m_version < persistingVersion)
            return "the screen is shared once the user allows it in the desktop's dialog, asked at the first peek "
                   "(this portal, ScreenCast version "
                + std::to_string(m_version) + ", cannot remember it: it is asked at every start)";
        if (!m_token.keeps())
            return "the screen is shared once the user allows it in the desktop's dialog, asked at the first peek "
                   "of every start, as the settings ask";
        return "the screen is shared once the user allows it in the desktop's dialog, asked at the first peek";
    case State::asking:
    case State::refused:
    case State::closed:
    case State::noPortal:
        break;
    }
    return m_why;
}

std::uint32_t PortalScreenCast::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

Result<PipeWireTarget, std::string> PortalScreenCast::openPipeWireRemote()
{
    // The portal's answers come in through the main thread's event loop, so a wait here would hold
    // up the very answer it waits for. On that thread the session is only asked for, and the
    // reason is returned unless it already runs.
    if (QThread::currentThread() == thread()) {
        request();
    } else {
        std::unique_lock lock(m_mutex);
        if (m_state != State::started) {
            const auto posted = ++m_asksPosted;
            lock.unlock();
            QMetaObject::invokeMethod(
                this,
                [this, posted] {
                    request();
                    {
                        std::lock_guard handled(m_mutex);
                        // Two threads may take the numbers 1 and 2 and post them in the other
                        // order: once 2 is handled, handling 1 leaves the count at 2 instead of
                        // taking it back.
                        m_asksHandled = std::max(m_asksHandled, posted);
                    }
                    m_changed.notify_all();
                },
                Qt::QueuedConnection);
            lock.lock();
            // Both conditions are needed. Until the main thread has run request(), the state may
            // still be idle and would look settled; and where request() does nothing because the
            // minute is not over, the count still ends the wait. A timeout needs no case of its
            // own, as the handle read below decides.
            m_changed.wait_for(lock, askWait, [&] { return m_asksHandled >= posted && m_state != State::asking; });
        }
    }
    QString handle;
    std::optional<portal::Stream> stream;
    {
        std::lock_guard lock(m_mutex);
        handle = m_runningHandle;
        stream = m_stream;
    }
    if (handle.isEmpty() || !stream)
        return fail(whyNot());
    auto fd = portal::openPipeWireRemote(m_bus, handle, int(openTimeout.count()));
    if (!fd)
        return fail(fd.error());
    PipeWireTarget target;
    target.remote = UniqueFd(*fd);
    target.node = stream->node;
    target.area = { stream->x, stream->y, stream->width, stream->height, 1 };
    return target;
}

} // namespace tessil
