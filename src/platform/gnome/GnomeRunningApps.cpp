// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeRunningApps.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <algorithm>
#include <chrono>

namespace tessil {

namespace {

    // Lists GNOME Shell's windows by asking its extension over the session bus, and passes bus
    // signals on as change notices. A signal brings no window data: windowsChanged() only hands
    // the notice on, and the list is fetched afresh by the next windows(). read() fills the vector
    // it is given or, on failure, puts the reason in m_whyNot for whyUnavailable(). Activating and
    // closing take an index into m_shown, so windows() must have run before them.
    constexpr const char* shell = "org.gnome.Shell";
    constexpr const char* path = "/org/tessil/Windows";
    constexpr const char* interface = "org.tessil.Windows";
    // The list is read while a phone waits: a shell that hangs is not waited for long.
    constexpr int listTimeoutMilliseconds = 1000;

} // namespace

GnomeRunningApps::GnomeRunningApps(DesktopEntries desktopEntries, std::string placement)
    : GroupedWindowApps(std::move(desktopEntries))
    , m_placement(std::move(placement))
{
    auto bus = QDBusConnection::sessionBus();
    // Qt matches the signal's sender against the name's current owner: only the shell's changes count.
    bus.connect(shell, path, interface, "WindowsChanged", this, SLOT(windowsChanged()));
    // The extension enabled or disabled, or the shell restarted.
    bus.connect(
        shell, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "ExtensionStateChanged", this, SLOT(windowsChanged()));
    // The string list is matched against the signal's first argument, the name that changed hands;
    // without it every program joining or leaving the bus would raise a change.
    bus.connect("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        QStringList { shell }, QString(), this, SLOT(windowsChanged()));
    // These windows are dropped and m_shown stays empty: the reading is done for m_whyNot, so that
    // whyUnavailable() has an answer before the first windows().
    std::vector<Window> windows;
    read(windows);
}

GnomeRunningApps::~GnomeRunningApps() = default;

void GnomeRunningApps::windowsChanged()
{
    changed();
}

bool GnomeRunningApps::read(std::vector<Window>& windows)
{
    // Cleared before anything can fail, so a failed reading leaves an empty list and no stale
    // windows.
    windows.clear();
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_whyNot = "the list of running applications cannot be read: there is no session bus";
        return false;
    }
    const auto reply = callGnomeExtension(gnomeExtensionMethod("ListWindows"), listTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // An unknown object, method or interface remains here only after callGnomeExtension() has
        // already tried to register, so the advice is to install or enable the extension. A
        // timeout ends in the last branch.
        const auto error = QDBusError(reply);
        if (error.type() == QDBusError::ServiceUnknown)
            m_whyNot = "the list of running applications cannot be read: GNOME Shell does not answer on the "
                       "session bus";
        else if (error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod
            || error.type() == QDBusError::UnknownInterface)
            m_whyNot = std::string("the list of running applications cannot be read: install and enable the GNOME "
                                   "Shell extension ")
                + gnomeExtensionUUID + " (gnome-extensions enable " + gnomeExtensionUUID + ", after logging in again)"
                + (m_placement.empty() ? "" : "; " + m_placement);
        else if (error.type() == QDBusError::AccessDenied)
            m_whyNot = "the list of running applications cannot be read: " + error.message().toStdString();
        else
            m_whyNot = "the list of running applications cannot be read: GNOME Shell's extension did not answer ("
                + error.message().toStdString() + ")";
        return false;
    }
    // The fields are unpacked by position, so the signature must match exactly: id, application,
    // title, focus, sequence. A shell without windows still passes, as an empty array keeps its
    // signature.
    if (reply.arguments().isEmpty() || reply.signature() != QLatin1String("a(tssbt)")) {
        m_whyNot = "the list of running applications cannot be read: GNOME Shell's extension answered with "
                   "something else than a window list";
        return false;
    }
    m_whyNot.clear();
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Window window;
        qulonglong id = 0, sequence = 0;
        QString appID, title;
        bool focused = false;
        argument.beginStructure();
        // The title is not kept, but it has to be read to get at the fields behind it.
        argument >> id >> appID >> title >> focused >> sequence;
        argument.endStructure();
        window.id = id;
        window.appID = appID.toStdString();
        window.focused = focused;
        window.sequence = sequence;
        windows.push_back(std::move(window));
    }
    argument.endArray();
    return true;
}

std::vector<ListedWindow> GnomeRunningApps::windows()
{
    // m_lastFocused is left as it was on failure, so the order of use survives a time without
    // answers.
    if (!read(m_shown))
        return {};
    // Built anew from the windows listed now, so that closed ones drop out.
    std::map<std::uint64_t, std::uint64_t> lastFocused;
    std::vector<ListedWindow> listed;
    for (const auto& window : m_shown) {
        auto last = m_lastFocused.find(window.id);
        // Suppose A has the focus and gets 7, which m_lastSeen then holds. Read again with A still
        // focused, it keeps 7. When B takes the focus it gets a new number, say 9; when A comes
        // back, its 7 differs from 9 and it gets a newer one.
        std::uint64_t when = last == m_lastFocused.end() ? 0 : last->second;
        // Focus is seen when the list is read: a window newly focused since the last reading is the latest.
        if (window.focused && (when == 0 || when != m_lastSeen))
            when = m_lastSeen = nextInSequence();
        lastFocused[window.id] = when;
        listed.push_back(
            { .appID = window.appID, .active = window.focused, .appeared = window.sequence, .lastActive = when });
    }
    m_lastFocused = std::move(lastFocused);
    return listed;
}

void GnomeRunningApps::call(const char* method, std::uint64_t id)
{
    auto message = gnomeExtensionMethod(method);
    // Sent as the unsigned 64-bit type the id arrived in. send() does not wait for a reply, nor
    // does it register: the registration made while reading the list has to serve.
    message << QVariant::fromValue(qulonglong(id));
    QDBusConnection::sessionBus().send(message);
}

void GnomeRunningApps::activateWindow(std::size_t index)
{
    // The index must lie within the list that windows() returned last.
    call("Activate", m_shown[index].id);
}

void GnomeRunningApps::closeWindow(std::size_t index)
{
    call("Close", m_shown[index].id);
}

std::string GnomeRunningApps::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
