// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalSession.h"

#include "platform/report/Report.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace tessil {

namespace {

    const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
    const char* const restoreTokenKey = "portalRestoreToken";

    constexpr std::uint32_t keyboardDevice = 1;
    constexpr std::uint32_t pointerDevice = 2;
    constexpr std::uint32_t monitorSource = 1;
    constexpr std::uint32_t embeddedCursor = 2;
    constexpr std::uint32_t cursorMetadata = 4;
    // The consent is remembered until the user revokes it.
    constexpr std::uint32_t persistUntilRevoked = 2;
    constexpr auto askInterval = std::chrono::minutes(1);

    std::chrono::steady_clock::time_point steadyNow()
    {
        return std::chrono::steady_clock::now();
    }

    // A pair of integers of the portal's results, ("position" and "size" of a stream).
    std::optional<std::pair<int, int>> intPair(const QVariant& value)
    {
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

    struct Stream {
        std::uint32_t node = 0;
        Rect area;
    };

    // The first stream of a Start response's "streams" (a(ua{sv})).
    std::optional<Stream> firstStream(const QVariant& value)
    {
        if (!value.canConvert<QDBusArgument>())
            return std::nullopt;
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::ArrayType)
            return std::nullopt;
        std::optional<Stream> first;
        argument.beginArray();
        while (!argument.atEnd()) {
            Stream stream;
            QVariantMap properties;
            argument.beginStructure();
            argument >> stream.node >> properties;
            argument.endStructure();
            if (first)
                continue;
            if (auto position = intPair(properties.value(QStringLiteral("position")))) {
                stream.area.x = position->first;
                stream.area.y = position->second;
            }
            if (auto size = intPair(properties.value(QStringLiteral("size")))) {
                stream.area.width = size->first;
                stream.area.height = size->second;
            }
            first = stream;
        }
        argument.endArray();
        return first;
    }

    std::string missingDevices(std::uint32_t devices)
    {
        if ((devices & (keyboardDevice | pointerDevice)) == 0)
            return "the keyboard and the pointer";
        if ((devices & keyboardDevice) == 0)
            return "the keyboard";
        return "the pointer";
    }

} // namespace

PortalSession::PortalSession(QDBusConnection bus, Defaults* defaults, Clock clock)
    : m_bus(std::move(bus))
    , m_defaults(defaults)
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
    unwatchRequest();
    if (!m_sessionHandle.isEmpty()) {
        m_bus.call(
            QDBusMessage::createMethodCall(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Close")),
            QDBus::NoBlock);
    }
}

void PortalSession::readVersions()
{
    // Read at once, for the status at start; a portal the bus starts on demand has a few seconds to answer.
    constexpr int timeoutMs = 5000;
    for (const QString& interface : { remoteDesktop, screenCast }) {
        auto message = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        message << interface;
        const QDBusReply<QVariantMap> reply = m_bus.call(message, QDBus::Block, timeoutMs);
        if (!reply.isValid()) {
            if (interface == remoteDesktop) {
                setState(State::noPortal,
                    "the desktop portal's remote desktop interface does not answer: "
                        + reply.error().message().toStdString());
                return;
            }
            continue;
        }
        const auto properties = reply.value();
        const auto version = properties.value(QStringLiteral("version")).toUInt();
        {
            std::lock_guard lock(m_mutex);
            (interface == remoteDesktop ? m_remoteDesktopVersion : m_screenCastVersion) = version;
        }
        if (interface == screenCast)
            m_cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    }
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
    m_lastAsk = now;
    if (remoteDesktopVersion() == 0) {
        // No portal answered at start: it may have come since.
        readVersions();
        if (remoteDesktopVersion() == 0)
            return;
    }
    m_sessionHandle.clear();
    m_devices = 0;
    m_node.reset();
    m_area = {};
    setState(State::asking, "the desktop asks the user to allow remote control; input waits for the answer");
    call(Step::create, remoteDesktop, QStringLiteral("CreateSession"), {},
        { { QStringLiteral("session_handle_token"), QStringLiteral("tessil%1").arg(++m_tokens) } });
}

QString PortalSession::requestPath(const QString& token) const
{
    // The portal names the request from the caller's unique name, without its colon and with its dots as
    // underscores, and the token.
    auto sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalSession::watchRequest(const QString& path)
{
    unwatchRequest();
    m_requestPath = path;
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

void PortalSession::unwatchRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    m_requestPath.clear();
}

void PortalSession::call(
    Step step, const QString& interface, const QString& method, QVariantList arguments, QVariantMap options)
{
    m_step = step;
    const auto token = QStringLiteral("tessil%1").arg(++m_tokens);
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribed before the call, so that an answer given at once is not missed.
    watchRequest(requestPath(token));
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    arguments << options;
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, step, method] {
        watcher->deleteLater();
        if (m_step != step)
            return;
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            giveUp(State::closed,
                "the desktop portal refused " + method.toStdString() + ": " + reply.error().message().toStdString());
            return;
        }
        // A portal older than the handle tokens names the request otherwise: follow the one it gave.
        if (const auto path = reply.value().path(); path != m_requestPath)
            watchRequest(path);
    });
}

void PortalSession::onResponse(uint response, const QVariantMap& results, const QDBusMessage& message)
{
    // An answer already on its way when the request was given up is not this request's.
    if (message.path() != m_requestPath)
        return;
    unwatchRequest();
    if (response == 1) {
        giveUp(State::refused, "the user did not allow remote control in the desktop's dialog");
        return;
    }
    if (response != 0) {
        giveUp(State::closed, "the desktop portal ended the request for remote control");
        return;
    }
    next(results);
}

void PortalSession::next(const QVariantMap& results)
{
    switch (m_step) {
    case Step::create: {
        m_sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (m_sessionHandle.isEmpty()) {
            giveUp(State::closed, "the desktop portal made no remote desktop session");
            return;
        }
        m_bus.connect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"), this,
            SLOT(onClosed(QDBusMessage)));
        QVariantMap options { { QStringLiteral("types"), keyboardDevice | pointerDevice } };
        if (remoteDesktopVersion() >= 2) {
            options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
            if (m_defaults) {
                if (auto token = m_defaults->value(restoreTokenKey); token && token->is_string())
                    options.insert(QStringLiteral("restore_token"), QString::fromStdString(token->get<std::string>()));
            }
        }
        call(Step::selectDevices, remoteDesktop, QStringLiteral("SelectDevices"),
            { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) }, options);
        return;
    }
    case Step::selectDevices: {
        QVariantMap options { { QStringLiteral("types"), monitorSource }, { QStringLiteral("multiple"), false } };
        // The cursor as metadata tells the peek where the pointer is, and the capture draws it in; drawn in by the
        // desktop, the picture shows it but its position is not known.
        if (m_cursorModes & cursorMetadata)
            options.insert(QStringLiteral("cursor_mode"), cursorMetadata);
        else if (m_cursorModes & embeddedCursor)
            options.insert(QStringLiteral("cursor_mode"), embeddedCursor);
        call(Step::selectSources, screenCast, QStringLiteral("SelectSources"),
            { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) }, options);
        return;
    }
    case Step::selectSources:
        call(Step::start, remoteDesktop, QStringLiteral("Start"),
            { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QString() }, {});
        return;
    case Step::start:
        finishStart(results);
        return;
    case Step::none:
    case Step::warmUp:
        return;
    }
}

void PortalSession::finishStart(const QVariantMap& results)
{
    m_devices = results.value(QStringLiteral("devices")).toUInt();
    if ((m_devices & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice)) {
        giveUp(State::refused, "the user did not allow remote control of " + missingDevices(m_devices));
        return;
    }
    if (auto stream = firstStream(results.value(QStringLiteral("streams")))) {
        m_node = stream->node;
        m_area = stream->area;
    }
    if (m_defaults && results.contains(QStringLiteral("restore_token")))
        m_defaults->setValue(restoreTokenKey, results.value(QStringLiteral("restore_token")).toString().toStdString());
    warmUp();
}

void PortalSession::warmUp()
{
    // The desktop makes the session's keyboard and pointer at their first event and may lose that event: a tap of
    // Shift and a motion by nothing make them, before any phone's input is sent. Each waits for the answer to the
    // one before (the portal may reorder calls that arrive together); the session counts as started once the
    // desktop has answered the last.
    m_step = Step::warmUp;
    m_warmUps = {
        { "NotifyKeyboardKeysym", { int(XKB_KEY_Shift_L), 1u } },
        { "NotifyKeyboardKeysym", { int(XKB_KEY_Shift_L), 0u } },
        { "NotifyPointerMotion", { 0.0, 0.0 } },
    };
    nextWarmUp();
}

void PortalSession::nextWarmUp()
{
    if (m_warmUps.empty()) {
        m_step = Step::none;
        {
            std::lock_guard lock(m_mutex);
            m_runningHandle = m_sessionHandle;
            m_runningNode = m_node;
            m_runningArea = m_area;
        }
        setState(State::started, {});
        return;
    }
    auto [method, arguments] = m_warmUps.front();
    m_warmUps.erase(m_warmUps.begin());
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    message.setArguments(
        QVariantList { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QVariantMap() } + arguments);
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
    m_bus.disconnect(
        portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
    m_sessionHandle.clear();
    // Closed while the user was being asked: the dialog was dismissed.
    if (m_step != Step::none)
        giveUp(State::refused, "the user did not allow remote control in the desktop's dialog");
    else
        giveUp(State::closed, "the desktop ended the remote control session");
}

void PortalSession::giveUp(State state, std::string why)
{
    unwatchRequest();
    m_step = Step::none;
    if (!m_sessionHandle.isEmpty()) {
        m_bus.disconnect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"), this,
            SLOT(onClosed(QDBusMessage)));
        m_bus.call(
            QDBusMessage::createMethodCall(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Close")),
            QDBus::NoBlock);
        m_sessionHandle.clear();
    }
    setState(state, std::move(why) + "; the next phone that connects asks again");
}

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
        }
    }
    emit stateChanged();
}

PortalSession::Snapshot PortalSession::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return { m_state, m_runningHandle, m_runningNode, m_runningArea, m_hung && m_state == State::started };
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
    if (running.hung) {
        if (pressOrRelease && arguments[1].toUInt() == 0)
            keepRelease(method, arguments);
        probe(running.handle);
        return false;
    }
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    message.setArguments(QVariantList { QVariant::fromValue(QDBusObjectPath(running.handle)), options } + arguments);
    // The portal may carry out calls that arrive together in any order (it handles each on a thread of its own):
    // each waits for the answer to the one before, which the portal gives once it has passed the event on.
    const auto reply = m_bus.call(message, QDBus::Block, int(sendTimeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QDBusError error(reply);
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
    constexpr int probeTimeoutMs = 5000;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (m_probing || now - m_lastProbe < probeInterval)
            return;
        m_probing = true;
        m_lastProbe = now;
    }
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, "NotifyPointerMotion");
    message.setArguments({ QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap(), 0.0, 0.0 });
    // The answer comes on the main thread, where this object lives, whichever thread asked.
    if (!m_bus.callWithCallback(message, this, SLOT(onProbeAnswered()), SLOT(onProbeFailed()), probeTimeoutMs)) {
        std::lock_guard lock(m_mutex);
        m_probing = false;
    }
}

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
        if (!m_hung)
            return;
        m_hung = false;
        releases = std::exchange(m_releases, {});
        handle = m_runningHandle;
    }
    report::info("Input: the desktop portal answers again", reportInput());
    for (const auto& [method, arguments] : releases) {
        auto message = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
        message.setArguments(QVariantList { QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap() } + arguments);
        m_bus.call(message, QDBus::NoBlock);
    }
    emit stateChanged();
}

void PortalSession::onProbeFailed()
{
    std::lock_guard lock(m_mutex);
    m_probing = false;
}

Result<PipeWireTarget, std::string> PortalSession::openPipeWireRemote()
{
    const auto running = snapshot();
    if (running.handle.isEmpty())
        return fail(whyNot());
    if (!running.node)
        return fail(std::string("the desktop portal gave no screen stream"));
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, screenCast, "OpenPipeWireRemote");
    message.setArguments({ QVariant::fromValue(QDBusObjectPath(running.handle)), QVariantMap() });
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(message, QDBus::Block, int(openTimeout.count()));
    if (!reply.isValid()) {
        const auto type = reply.error().type();
        if (type == QDBusError::NoReply || type == QDBusError::Timeout)
            return fail("the desktop portal did not open a PipeWire remote within "
                + std::to_string(openTimeout.count() / 1000) + " s");
        return fail("the desktop portal opened no PipeWire remote: " + reply.error().message().toStdString());
    }
    // The descriptor of the reply closes with it: a copy of its own.
    const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return fail(std::string("the PipeWire remote's descriptor could not be kept"));
    PipeWireTarget target;
    target.remote = UniqueFd(fd);
    target.node = *running.node;
    target.area = { running.area.x, running.area.y, running.area.width, running.area.height, 1 };
    return target;
}

} // namespace tessil
