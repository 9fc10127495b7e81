// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mutter/MutterSession.h"

#include "platform/report/Report.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace tessil {

namespace {

    // Opens a linked remote desktop and screen cast session over D-Bus as a chain of asynchronous
    // steps, then carries input calls and hands out the stream's node. Each answer's handler sends
    // the next call: create, read the id, link the cast, record, start, read the parameters, warm
    // up. The step and attempt numbers tell which answers still count. The object paths of the
    // opening belong to the main thread; other threads see only the copy in m_running, under the
    // mutex, whose paths and node are filled in once the warm-ups are done.
    const QString remoteDesktopService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QString remoteDesktopPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
    const QString remoteDesktopSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    const QString screenCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
    const QString screenCastPath = QStringLiteral("/org/gnome/Mutter/ScreenCast");
    const QString screenCastSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
    const QString screenCastStream = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

    // The cursor as metadata tells the peek where the pointer is, and the capture draws it in.
    constexpr std::uint32_t cursorMetadata = 2;
    // A session being opened answers within this; mutter does it without asking anyone.
    constexpr int openCallTimeoutMs = 5000;

    // Builds the standard property read: the interface goes first and the name second, which is
    // why call() finds the name at argument 1.
    QDBusMessage getProperty(const QString& service, const QString& path, const QString& interface, const char* name)
    {
        auto message = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("Get"));
        message << interface << QString::fromLatin1(name);
        return message;
    }

    QVariant propertyValue(const QDBusMessage& reply)
    {
        if (reply.arguments().isEmpty())
            return {};
        // The answer to Get wraps the value in a D-Bus variant, which is taken off here.
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // A pair of integers of a stream's parameters ("position" and "size").
    std::optional<std::pair<int, int>> intPair(const QVariant& value)
    {
        // Gives nothing unless the value is a still packed D-Bus structure; a stream at (1920, 0)
        // comes out as the pair 1920, 0.
        if (!value.canConvert<QDBusArgument>())
            return std::nullopt;
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::StructureType)
            return std::nullopt;
        int first = 0;
        int second = 0;
        argument.beginStructure();
        argument >> first >> second;
        argument.endStructure();
        return std::pair(first, second);
    }

    std::string errorText(const QDBusMessage& reply)
    {
        const QDBusError error(reply);
        return error.name().toStdString() + ": " + error.message().toStdString();
    }

} // namespace

MutterSession::MutterSession(QDBusConnection bus, std::string skipWhy)
    : m_bus(std::move(bus))
{
    // A reason to skip wins over a missing bus. Either state makes request() return at once, so
    // the bus is not called.
    if (!skipWhy.empty())
        setState(State::skipped, std::move(skipWhy));
    else if (!m_bus.isConnected())
        setState(State::refused, "there is no session bus to reach mutter on");
}

MutterSession::~MutterSession()
{
    stopCalls();
}

void MutterSession::request()
{
    // Only idle and closed lead to an opening: a second phone admitted while one is under way
    // leaves it alone, and a refusal stays final.
    const auto state = snapshot().state;
    if (state != State::idle && state != State::closed)
        return;
    m_session.clear();
    m_screenCast.clear();
    m_stream.clear();
    // Zero means that no stream was announced yet. A node left from an earlier session would make
    // started() go on before the new stream exists.
    m_node = 0;
    ++m_attempt;
    setState(State::opening, "mutter's remote desktop session is being opened");
    call(Step::createRemoteDesktop,
        QDBusMessage::createMethodCall(
            remoteDesktopService, remoteDesktopPath, remoteDesktopService, QStringLiteral("CreateSession")),
        &MutterSession::createdRemoteDesktop);
}

void MutterSession::call(Step step, const QDBusMessage& message, void (MutterSession::*answered)(const QDBusMessage&))
{
    // Set before sending, so that the answer finds its own step current. The steps run one at a
    // time: a new call makes the answers to other steps void.
    m_step = step;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, openCallTimeoutMs), this);
    // Named as the user may look it up: the method, or the property read.
    const auto what
        = (message.member() == QStringLiteral("Get") ? message.arguments().value(1).toString() : message.member())
              .toStdString();
    // An answer to an earlier opening, or to a step left since, is not this one's.
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, step, answered, what, attempt = m_attempt] {
            // Freed before the check, so that the watchers of outdated answers go too.
            watcher->deleteLater();
            // The step alone is not enough: after a close and a new request the same step may be
            // current again, and only the attempt differs.
            if (m_step != step || m_attempt != attempt)
                return;
            const auto reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                fail(State::refused,
                    "mutter refused its remote desktop session (" + what + ": " + errorText(reply) + ")");
                return;
            }
            (this->*answered)(reply);
        });
}

void MutterSession::createdRemoteDesktop(const QDBusMessage& reply)
{
    // A missing first argument gives an empty path rather than an error, and is caught below.
    m_session = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (m_session.isEmpty()) {
        fail(State::refused, "mutter made no remote desktop session");
        return;
    }
    // Watched from here on, so that a close during the later steps ends the opening too.
    m_bus.connect(remoteDesktopService, m_session, remoteDesktopSession, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    call(Step::readSessionId, getProperty(remoteDesktopService, m_session, remoteDesktopSession, "SessionId"),
        &MutterSession::readSessionId);
}

void MutterSession::readSessionId(const QDBusMessage& reply)
{
    const auto id = propertyValue(reply).toString();
    auto message = QDBusMessage::createMethodCall(
        screenCastService, screenCastPath, screenCastService, QStringLiteral("CreateSession"));
    // The id ties the cast to the remote desktop session, whose Start then starts both.
    message << QVariantMap { { QStringLiteral("remote-desktop-session-id"), id } };
    call(Step::createScreenCast, message, &MutterSession::createdScreenCast);
}

void MutterSession::createdScreenCast(const QDBusMessage& reply)
{
    m_screenCast = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // The primary monitor, which an empty connector names.
    auto message = QDBusMessage::createMethodCall(
        screenCastService, m_screenCast, screenCastSession, QStringLiteral("RecordMonitor"));
    // The mode is wrapped from an unsigned 32-bit value, since D-Bus tells signed and unsigned
    // integers apart and the option is declared unsigned.
    message << QString() << QVariantMap { { QStringLiteral("cursor-mode"), QVariant::fromValue(cursorMetadata) } };
    call(Step::recordMonitor, message, &MutterSession::recordedMonitor);
}

void MutterSession::recordedMonitor(const QDBusMessage& reply)
{
    m_stream = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // Watched before the start, which announces the stream.
    m_bus.connect(screenCastService, m_stream, screenCastStream, QStringLiteral("PipeWireStreamAdded"), this,
        SLOT(onStreamAdded(uint, QDBusMessage)));
    call(Step::start,
        QDBusMessage::createMethodCall(remoteDesktopService, m_session, remoteDesktopSession, QStringLiteral("Start")),
        &MutterSession::started);
}

void MutterSession::started(const QDBusMessage&)
{
    // The stream may have been announced before Start's answer came.
    if (m_node != 0) {
        call(Step::readParameters, getProperty(screenCastService, m_stream, screenCastStream, "Parameters"),
            &MutterSession::readParameters);
        return;
    }
    // No call is pending in this step: either onStreamAdded() moves it on or the timer ends it.
    m_step = Step::streamAdded;
    QTimer::singleShot(openCallTimeoutMs, this, [this, attempt = m_attempt] {
        // The timer is not cancelled when the stream comes. It does nothing once the step has
        // moved on or another opening has begun.
        if (m_step == Step::streamAdded && m_attempt == attempt)
            fail(State::refused, "mutter's screen cast announced no stream");
    });
}

void MutterSession::onStreamAdded(uint node, const QDBusMessage& message)
{
    // Signals of a stream other than the current one are dropped.
    if (message.path() != m_stream)
        return;
    // Kept in whatever step it arrives. Before Start's answer it is only stored, and started()
    // reads the parameters; afterwards this does, so they are read once in either order.
    m_node = node;
    if (m_step == Step::streamAdded)
        call(Step::readParameters, getProperty(screenCastService, m_stream, screenCastStream, "Parameters"),
            &MutterSession::readParameters);
}

void MutterSession::readParameters(const QDBusMessage& reply)
{
    const auto value = propertyValue(reply);
    // The map may arrive still packed as a D-Bus argument or already unpacked, so both forms are
    // taken.
    const auto parameters
        = value.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(value.value<QDBusArgument>()) : value.toMap();
    // A position or size that is missing or of another shape leaves its part of the area at the
    // default; the opening goes on regardless.
    Rect area;
    if (auto position = intPair(parameters.value(QStringLiteral("position")))) {
        area.x = position->first;
        area.y = position->second;
    }
    if (auto size = intPair(parameters.value(QStringLiteral("size")))) {
        area.width = size->first;
        area.height = size->second;
    }
    {
        // Stored ahead of the started state, which, unlike the others, does not clear the area in
        // setState().
        std::lock_guard lock(m_mutex);
        m_running.area = area;
    }
    // Mutter makes the session's keyboard and pointer at their first event and loses that event: a tap of Shift
    // and a motion by nothing make them before any phone's input goes.
    m_warmUps = {
        { "NotifyKeyboardKeysym", { QVariant::fromValue(std::uint32_t(XKB_KEY_Shift_L)), true } },
        { "NotifyKeyboardKeysym", { QVariant::fromValue(std::uint32_t(XKB_KEY_Shift_L)), false } },
        { "NotifyPointerMotionRelative", { 0.0, 0.0 } },
    };
    // Sends the first of them; warmedUp() comes back here after each answer, so they go strictly
    // one after another. An error to one fails the opening like any other step.
    nextWarmUp();
}

void MutterSession::nextWarmUp()
{
    if (m_warmUps.empty()) {
        // With a session path set, no step means that the session runs; onClosed() tells a running
        // session from one being opened by this.
        m_step = Step::none;
        {
            // Filled in before the state changes, so that a thread woken by setState() finds the
            // node there. From here send() finds a session path and lets input through.
            std::lock_guard lock(m_mutex);
            m_running.session = m_session;
            m_running.stream = m_stream;
            m_running.node = m_node;
        }
        setState(State::started, {});
        report::info("Input: through mutter's own remote desktop session, which asks the user nothing", reportInput());
        return;
    }
    auto [method, arguments] = m_warmUps.front();
    m_warmUps.erase(m_warmUps.begin());
    auto message
        = QDBusMessage::createMethodCall(remoteDesktopService, m_session, remoteDesktopSession, QLatin1String(method));
    message.setArguments(arguments);
    call(Step::warmUp, message, &MutterSession::warmedUp);
}

void MutterSession::warmedUp(const QDBusMessage&)
{
    nextWarmUp();
}

void MutterSession::onClosed(const QDBusMessage& message)
{
    // An empty path means that the session was already given up here, so a late signal changes
    // nothing.
    if (m_session.isEmpty() || message.path() != m_session)
        return;
    // Read before stopCalls(), which resets the step and would make each close look like that of a
    // running session.
    const bool running = m_step == Step::none;
    stopCalls();
    if (running)
        setState(State::closed, "mutter ended the remote desktop session; the next phone that connects opens another");
    else
        setState(State::refused, "mutter closed the remote desktop session while it was being opened");
}

void MutterSession::stopCalls()
{
    // Makes the answers still to come void, since each call waits under a step other than none.
    m_step = Step::none;
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(remoteDesktopService, m_session, remoteDesktopSession, QStringLiteral("Closed"), this,
        SLOT(onClosed(QDBusMessage)));
    if (!m_stream.isEmpty()) {
        m_bus.disconnect(screenCastService, m_stream, screenCastStream, QStringLiteral("PipeWireStreamAdded"), this,
            SLOT(onStreamAdded(uint, QDBusMessage)));
    }
    // Stopping a session that has ended already is refused, harmlessly.
    m_bus.call(
        QDBusMessage::createMethodCall(remoteDesktopService, m_session, remoteDesktopSession, QStringLiteral("Stop")),
        QDBus::NoBlock);
    // Cleared last, as the calls above need the paths. The empty session path makes a second
    // stopCalls() return early, for example from the destructor after a failure.
    m_session.clear();
    m_stream.clear();
}

void MutterSession::fail(State state, std::string why)
{
    // Torn down before the state is announced, so that listeners do not meet a half open session.
    stopCalls();
    report::info("Input: " + why, reportInput());
    setState(state, std::move(why));
}

void MutterSession::setState(State state, std::string why)
{
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_why = std::move(why);
        m_running.state = state;
        // Leaving the running state takes the paths away from other threads, so send() returns
        // false from then on.
        if (state != State::started) {
            m_running.session.clear();
            m_running.stream.clear();
            m_running.node.reset();
            m_running.area = {};
        }
    }
    // Outside the lock: slots connected directly may call snapshot(), which takes the same mutex
    // and would deadlock.
    m_changed.notify_all();
    emit stateChanged();
}

MutterSession::Snapshot MutterSession::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::string MutterSession::whyNot() const
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::started:
        return {};
    // Idle is the initial state and is not entered through setState(), so no reason is stored for
    // it.
    case State::idle:
        return "input goes through mutter's own remote desktop session, opened when the first phone connects";
    case State::opening:
    case State::refused:
    case State::skipped:
    case State::closed:
        break;
    }
    return m_why;
}

bool MutterSession::send(const char* method, const QVariantList& arguments)
{
    // Works on a copy, so the mutex is not held while the call blocks for up to 500 ms. If the
    // session ends meanwhile, the call gets an error and this returns false.
    const auto running = snapshot();
    if (running.session.isEmpty())
        return false;
    auto message = QDBusMessage::createMethodCall(
        remoteDesktopService, running.session, remoteDesktopSession, QLatin1String(method));
    message.setArguments(arguments);
    // Each call waits for the one before: mutter passes the events on in the order of its answers.
    const auto reply = m_bus.call(message, QDBus::Block, int(sendTimeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    report::debug("Input: mutter refused " + std::string(method) + ": " + errorText(reply), reportInput());
    return false;
}

Result<PipeWireTarget, std::string> MutterSession::openPipeWireRemote()
{
    Snapshot running;
    {
        std::unique_lock lock(m_mutex);
        // Only an opening under way is waited for; idle, refused, skipped and closed go straight
        // on. The 3 s here are shorter than the 5 s each step may take, so this can give up while
        // the opening continues and a later call succeeds.
        m_changed.wait_for(lock, openTimeout, [this] { return m_state != State::opening; });
        running = m_running;
    }
    if (running.state == State::opening)
        return tessil::fail(
            "mutter's screen cast gave no stream within " + std::to_string(openTimeout.count() / 1000) + " s");
    // The lock is released by now, which whyNot() needs as it takes the mutex itself.
    if (running.state != State::started || !running.node)
        return tessil::fail(whyNot());
    PipeWireTarget target;
    // The stream is on the session's own PipeWire daemon: no descriptor, the daemon is found the usual way.
    target.node = *running.node;
    target.area = { running.area.x, running.area.y, running.area.width, running.area.height, 1 };
    return target;
}

} // namespace tessil
