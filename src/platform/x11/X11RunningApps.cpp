// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11RunningApps.h"

#include "platform/desktop/XdgDirectories.h"
#include "platform/icons/AppIcons.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace tessil {

namespace {

    // Lists the windows the window manager keeps in its EWMH client list, and sends it requests to
    // activate or close them. windows() fills m_listedIDs and m_listedEntries in step with the
    // list it returns, and the methods that take an index look it up there, so an index holds only
    // until the next windows() call. Property events on the root window feed m_activated, the
    // order of activation, and lead to changed(). Waiting for a reply can move events into xcb's
    // queue without the notifier firing, which is why readEvents(true) follows the requests.
    const char* const windowTypeNames[] = { "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DIALOG" };

    // The start of the process in clock ticks after boot: field 22 of /proc/<pid>/stat. The second field,
    // the command name in parentheses, may itself hold spaces and parentheses, so counting starts after the
    // last ')'.
    std::optional<std::uint64_t> processStart(std::uint32_t pid)
    {
        if (pid == 0)
            return std::nullopt;
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A process that has ended leaves the text empty, so no parenthesis is found and the start
        // stays unknown.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            return std::nullopt;
        // For "42 (a) b) S 1 ..." the rest begins with " S 1", and S is field 3. Nineteen reads
        // then use up fields 3 to 21, and the next one is the start.
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // Fields 3 to 21 come first.
        for (int i = 3; i < 22; ++i)
            fields >> field;
        std::uint64_t start = 0;
        if (!(fields >> start))
            return std::nullopt;
        return start;
    }

} // namespace

struct X11RunningApps::Atoms {
    explicit Atoms(xcb_connection_t* c)
        : clientList(internAtom(c, "_NET_CLIENT_LIST"))
        , clientListStacking(internAtom(c, "_NET_CLIENT_LIST_STACKING"))
        , activeWindow(internAtom(c, "_NET_ACTIVE_WINDOW"))
        , closeWindow(internAtom(c, "_NET_CLOSE_WINDOW"))
        , supportingWMCheck(internAtom(c, "_NET_SUPPORTING_WM_CHECK"))
        , windowType(internAtom(c, "_NET_WM_WINDOW_TYPE"))
        , state(internAtom(c, "_NET_WM_STATE"))
        , skipTaskbar(internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"))
        , pid(internAtom(c, "_NET_WM_PID"))
        , icon(internAtom(c, "_NET_WM_ICON"))
        , gtkApplicationID(internAtom(c, "_GTK_APPLICATION_ID"))
        , utf8String(internAtom(c, "UTF8_STRING"))
    {
        // The order of windowTypeNames carries over, and windows() relies on it when it takes
        // front() for the normal type.
        for (const char* name : windowTypeNames)
            windowTypes.push_back(internAtom(c, name));
    }

    xcb_atom_t clientList, clientListStacking, activeWindow, closeWindow, supportingWMCheck, windowType, state,
        skipTaskbar, pid, icon, gtkApplicationID, utf8String;
    std::vector<xcb_atom_t> windowTypes; // _NET_WM_WINDOW_TYPE_NORMAL first
};

X11RunningApps::X11RunningApps(DesktopEntries desktopEntries)
    : GroupedWindowApps(std::move(desktopEntries))
{
    auto display = openX11Display();
    if (!display) {
        m_whyNoDisplay = "The running applications cannot be listed: " + display.error();
        return;
    }
    m_display = std::move(*display);
    m_atoms = std::make_unique<Atoms>(m_display->get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Events are selected before the active window is first read, so a switch in between still
    // arrives as an event. The mask belongs to this connection alone and leaves the window
    // manager's own selection on the root window as it is.
    xcb_change_window_attributes(m_display->get(), m_display->root(), XCB_CW_EVENT_MASK, &events);
    // Activations from before this point are unknown, so the history starts with this one window
    // at most.
    if (xcb_window_t active = activeWindow())
        noteActive(active);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_display->get()), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(false); });
    xcb_flush(m_display->get());
}

// Defined here because deleting through the unique_ptr members needs Atoms and QSocketNotifier as
// complete types. Members are destroyed in reverse order of declaration, so the notifier goes
// before the display whose descriptor it watches.
X11RunningApps::~X11RunningApps() = default;

std::string X11RunningApps::whyUnavailable() const
{
    if (!m_display)
        return m_whyNoDisplay;
    // Checked before hasWindowManager(), which needs a live connection for its requests and would
    // blame a missing window manager. That question is put to the server on each call, so the
    // answer follows a window manager that starts or quits.
    if (m_display->broken())
        return "The running applications cannot be listed: the connection to the X display was lost.";
    if (!hasWindowManager())
        return "The running applications cannot be listed: no window manager that keeps the EWMH client list "
               "runs on the X display.";
    return {};
}

// With onlyQueued the loop takes just the events xcb has already read while it waited for replies;
// the descriptor no longer signals those. Without it the socket is read as well, which suits the
// call from the notifier.
void X11RunningApps::readEvents(bool onlyQueued)
{
    if (!m_display)
        return;
    xcb_connection_t* c = m_display->get();
    bool changed = false;
    while (XcbReply<xcb_generic_event_t> event { onlyQueued ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c) }) {
        // The top bit marks an event sent by another client, and masking it leaves the event code.
        // Errors of earlier requests come through the same queue with code 0 and are passed over
        // here.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            continue;
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (notify->window != m_display->root())
            continue;
        if (notify->atom == m_atoms->activeWindow) {
            // The event names the property but not its value, so the value is fetched with a round
            // trip. Events that arrive meanwhile are queued and picked up by this same loop.
            noteActive(activeWindow());
            changed = true;
        } else if (notify->atom == m_atoms->clientList || notify->atom == m_atoms->supportingWMCheck) {
            // A new or vanished check window means that a window manager came or went. A change of
            // the stacking order alone is not reported.
            changed = true;
        }
    }
    // The notifier's enabled state also makes sure that the loss is reported once: later calls
    // find it disabled.
    if (m_display->broken() && m_notifier && m_notifier->isEnabled()) {
        // A dead connection stays readable; watching it would spin.
        m_notifier->setEnabled(false);
        changed = true;
    }
    // A window manager makes one change in several property writes, which can come in several reads: the
    // handler hears of them once.
    if (changed)
        this->changed();
}

void X11RunningApps::noteActive(xcb_window_t window)
{
    if (window == XCB_WINDOW_NONE)
        return;
    // Removing the window before appending it keeps each one in the list once. With 5, 7, 9 known,
    // activating 7 gives 5, 9, 7, so its place rises from 2 to 3, the highest.
    std::erase(m_activated, window);
    m_activated.push_back(window);
    // Closed windows are dropped from time to time, not on every change.
    if (m_activated.size() > 256) {
        auto present = windowList(m_atoms->clientList);
        // The remaining windows keep their order, so comparing their places gives the same result
        // as before.
        std::erase_if(m_activated,
            [&](xcb_window_t known) { return std::find(present.begin(), present.end(), known) == present.end(); });
    }
}

// Needs m_display and m_atoms to be set, as it uses the display without a check. An absent
// property, a wrong type and a failed request all give an empty list.
std::vector<xcb_window_t> X11RunningApps::windowList(xcb_atom_t property) const
{
    xcb_connection_t* c = m_display->get();
    // The length counts 32-bit units, so up to 65536 windows are read.
    XcbReply<xcb_get_property_reply_t> reply { xcb_get_property_reply(
        c, xcb_get_property(c, false, m_display->root(), property, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr) };
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW)
        return {};
    auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: three windows make 12, and 12 / 4 gives 3.
    return { windows, windows + xcb_get_property_value_length(reply.get()) / 4 };
}

xcb_window_t X11RunningApps::activeWindow() const
{
    auto windows = windowList(m_atoms->activeWindow);
    // No property and a property holding 0 both come out as XCB_WINDOW_NONE, so callers have a
    // single case for no active window.
    return windows.empty() ? xcb_window_t { XCB_WINDOW_NONE } : windows.front();
}

bool X11RunningApps::hasWindowManager() const
{
    // The check window names itself; a stale property left by a window manager that died does not.
    auto check = windowList(m_atoms->supportingWMCheck);
    if (check.empty())
        return false;
    xcb_connection_t* c = m_display->get();
    XcbReply<xcb_get_property_reply_t> reply { xcb_get_property_reply(
        c, xcb_get_property(c, false, check.front(), m_atoms->supportingWMCheck, XCB_ATOM_WINDOW, 0, 1), nullptr) };
    // If the check window is gone, the request fails and there is no reply. The length is tested
    // before the value is read, since a property of another type comes back without a value.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4
        || *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get())) != check.front())
        return false;
    // A length of 0 fetches the type without the contents. An empty client list therefore still
    // counts as present, while a missing property has no type.
    XcbReply<xcb_get_property_reply_t> clients { xcb_get_property_reply(
        c, xcb_get_property(c, false, m_display->root(), m_atoms->clientList, XCB_ATOM_WINDOW, 0, 0), nullptr) };
    return clients && clients->type == XCB_ATOM_WINDOW;
}

std::vector<ListedWindow> X11RunningApps::windows()
{
    // Cleared before the early return, so that after a failed listing an old index makes at()
    // throw instead of reaching a window of the previous list.
    m_listedIDs.clear();
    m_listedEntries.clear();
    if (!m_display || m_display->broken() || !hasWindowManager())
        return {};
    xcb_connection_t* c = m_display->get();
    const auto clients = windowList(m_atoms->clientList);

    struct Cookies {
        xcb_get_property_cookie_t type, state, pid, gtkID, wmClass;
    };
    auto ask = [&](xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t length) {
        return xcb_get_property(c, false, window, property, type, 0, length);
    };
    // Every question is sent before the first answer is awaited: one round trip for the whole list.
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t window : clients) {
        cookies.push_back({ ask(window, m_atoms->windowType, XCB_ATOM_ATOM, 64),
            ask(window, m_atoms->state, XCB_ATOM_ATOM, 64), ask(window, m_atoms->pid, XCB_ATOM_CARDINAL, 1),
            ask(window, m_atoms->gtkApplicationID, m_atoms->utf8String, 256),
            ask(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256) });
    }

    // Waiting for this reply also sends the property requests still buffered above.
    const xcb_window_t active = activeWindow();
    // EWMH orders this list from bottom to top, so a higher place means nearer to the front.
    const auto stacking = windowList(m_atoms->clientListStacking);
    // Where a window stands in a list, counted from 1; 0 when it is not in it.
    const auto placeIn = [](const std::vector<xcb_window_t>& list, xcb_window_t window) -> std::uint64_t {
        const auto found = std::find(list.begin(), list.end(), window);
        return found == list.end() ? 0 : std::uint64_t(found - list.begin()) + 1;
    };
    std::vector<ListedWindow> listed;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Each cookie is claimed once, in the order of sending. A window closed in the meantime
        // yields null replies, which the two helpers below turn into empty values, so it stays in
        // the list without a name.
        auto reply = [&](xcb_get_property_cookie_t cookie) {
            return XcbReply<xcb_get_property_reply_t> { xcb_get_property_reply(c, cookie, nullptr) };
        };
        auto atoms = [](const XcbReply<xcb_get_property_reply_t>& property) -> std::vector<xcb_atom_t> {
            if (!property || property->format != 32)
                return {};
            auto* values = static_cast<xcb_atom_t*>(xcb_get_property_value(property.get()));
            return { values, values + xcb_get_property_value_length(property.get()) / 4 };
        };
        auto text = [](const XcbReply<xcb_get_property_reply_t>& property) -> std::string {
            if (!property || property->format != 8)
                return {};
            return { static_cast<const char*>(xcb_get_property_value(property.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(property.get())) };
        };
        auto types = atoms(reply(cookies[i].type));
        auto states = atoms(reply(cookies[i].state));
        auto pidReply = reply(cookies[i].pid);
        std::string gtkID = text(reply(cookies[i].gtkID));
        std::string wmClass = text(reply(cookies[i].wmClass));

        // WM_CLASS is the instance and the class, each ended by a NUL.
        std::string instance = wmClass.substr(0, wmClass.find('\0'));
        std::string windowClass;
        // Equal sizes mean that there was no NUL and so no class. For "xterm\0XTerm\0" the
        // instance has 5 characters, the text from position 6 is "XTerm\0", and the cut at its NUL
        // leaves "XTerm".
        if (instance.size() < wmClass.size()) {
            windowClass = wmClass.substr(instance.size() + 1);
            windowClass = windowClass.substr(0, windowClass.find('\0'));
        }
        std::optional<DesktopEntry> entry;
        // The application ID is tried first, as it names the desktop file directly; WM_CLASS is
        // used when there is no ID or no entry for it.
        if (!gtkID.empty())
            entry = desktopEntries().byID(gtkID + ".desktop");
        if (!entry && !wmClass.empty())
            entry = desktopEntries().byWindowClass(instance, windowClass);

        // The first type this code knows decides; only unknown ones before it are skipped.
        auto known
            = std::find_first_of(types.begin(), types.end(), m_atoms->windowTypes.begin(), m_atoms->windowTypes.end());
        // A window that gives no known type counts as normal. One with an unknown type, then
        // dialog, then normal does not, because dialog is the first known one.
        bool normal = known == types.end() || *known == m_atoms->windowTypes.front();
        bool skipsTaskbar = std::find(states.begin(), states.end(), m_atoms->skipTaskbar) != states.end();

        std::optional<std::uint64_t> launched;
        // A property of another type is returned with no value, so the length has to be tested
        // before the pointer is read.
        if (pidReply && pidReply->format == 32 && xcb_get_property_value_length(pidReply.get()) == 4)
            launched = processStart(*static_cast<std::uint32_t*>(xcb_get_property_value(pidReply.get())));

        // Ticks after boot, counted from 1 so that 0 stays the unknown start.
        listed.push_back({ .appID = windowClass.empty() ? instance : windowClass,
            .active = clients[i] == active,
            .appeared = launched ? *launched + 1 : 0,
            .stacked = placeIn(stacking, clients[i]),
            .listed = normal && !skipsTaskbar });
        m_listedIDs.push_back(clients[i]);
        m_listedEntries.push_back(std::move(entry));
    }
    // The replies have brought in the events sent before them: the activations among them count.
    readEvents(true);
    // Filled in last because readEvents may just have reordered m_activated. The most recently
    // active window gets the highest number, and one never seen active gets 0.
    for (std::size_t i = 0; i < listed.size(); ++i)
        listed[i].lastActive = placeIn(m_activated, m_listedIDs[i]);
    return listed;
}

// Empty when neither the application ID nor WM_CLASS led to a desktop file. An index beyond the
// last list throws std::out_of_range.
std::optional<DesktopEntry> X11RunningApps::desktopEntry(std::size_t index)
{
    return m_listedEntries.at(index);
}

// Sends the request without waiting for an outcome: the window manager is free to ignore it, and
// an effect shows only through later property events.
void X11RunningApps::askWindowManager(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 3> values)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    // A message has room for five values; the two not set here stay 0 from the initialisation
    // above.
    for (std::size_t i = 0; i < values.size(); ++i)
        message.data.data32[i] = values[i];
    // EWMH requests go to the root window with this mask, which delivers them to the window
    // manager; the window concerned is named inside the message.
    xcb_send_event(m_display->get(), false, m_display->root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(m_display->get());
    // activateWindow reads the active window to build its request, and that round trip may have
    // queued events.
    readEvents(true);
}

// The third value tells the window manager which window is active now, so it is read from the
// server just before sending.
void X11RunningApps::activateWindow(std::size_t index)
{
    // The request comes from a pager (2), which window managers obey without doubt.
    askWindowManager(m_listedIDs.at(index), m_atoms->activeWindow, { 2, XCB_CURRENT_TIME, activeWindow() });
}

void X11RunningApps::closeWindow(std::size_t index)
{
    // The time, then the source: a pager (2).
    askWindowManager(m_listedIDs.at(index), m_atoms->closeWindow, { XCB_CURRENT_TIME, 2, 0 });
}

// Picks the icon with the largest area among all the given windows. All requests are sent before
// the first reply is awaited, so several windows cost about one round trip.
std::optional<QImage> X11RunningApps::windowImage(const std::vector<std::size_t>& indices)
{
    xcb_connection_t* c = m_display->get();
    std::vector<xcb_get_property_cookie_t> cookies;
    for (std::size_t index : indices)
        cookies.push_back(
            xcb_get_property(c, false, m_listedIDs.at(index), m_atoms->icon, XCB_ATOM_CARDINAL, 0, 1 << 22));
    QImage best;
    for (auto cookie : cookies) {
        XcbReply<xcb_get_property_reply_t> reply { xcb_get_property_reply(c, cookie, nullptr) };
        if (!reply || reply->format != 32)
            continue;
        // Icons one after the other: width, height, then width × height ARGB pixels, one per CARDINAL.
        auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        const std::size_t count = xcb_get_property_value_length(reply.get()) / 4;
        for (std::size_t at = 0; at + 2 <= count;) {
            const std::uint64_t width = values[at], height = values[at + 1];
            // A 16 × 16 icon at position 0 needs 256 pixels after its two sizes, so it passes with
            // 258 values and stops the loop with 257. The loop condition keeps count - at - 2 from
            // wrapping below zero. After a bad size the start of the next icon is unknown, hence
            // break; icons already taken are kept.
            if (width == 0 || height == 0 || width > 4096 || height > 4096 || width * height > count - at - 2)
                break;
            // A null image has size 0, so the first valid icon is taken. Of two equally large ones
            // the earlier stays.
            if (width * height > static_cast<std::uint64_t>(best.width()) * best.height()) {
                best = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
                // Format_ARGB32 holds a pixel as one 32-bit value in the same layout as the
                // property, so whole rows are copied without conversion.
                for (std::uint64_t y = 0; y < height; ++y)
                    std::copy_n(values + at + 2 + y * width, width, reinterpret_cast<std::uint32_t*>(best.scanLine(y)));
            }
            // After a 16 × 16 icon at 0 the next one starts at 2 + 256 = 258.
            at += 2 + width * height;
        }
    }
    readEvents(true);
    if (best.isNull())
        return std::nullopt;
    return best;
}

} // namespace tessil
