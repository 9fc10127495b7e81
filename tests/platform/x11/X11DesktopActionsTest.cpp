// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11DesktopActions.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>
#include <xcb/xcb_ewmh.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <functional>

#include <poll.h>

namespace tessil {
namespace {

    // Checks where desktop actions such as the overview, the screen lock, workspace steps and
    // display sleep end up: in a D-Bus call, a key press or a change made by the window manager.
    // Fake services take real names on the session bus and note each call as one line of text, key
    // presses land in a recording event service given to the object under test, and workspace
    // changes are read back over a separate X connection. An action's effect may come after
    // perform() returns, so a test first sets up its observers, then performs the action and waits
    // for the record.
    class RecordingEventService final : public EventService {
    public:
        std::optional<Point> cursorLocation() override { return std::nullopt; }
        std::vector<Rect> activeDisplays() override { return {}; }
        double doubleClickInterval() override { return 0.4; }
        void moveTo(Point) override { }
        void pressButton(MouseButton, bool) override { }
        void turnWheel(std::int32_t, std::int32_t) override { }
        void pressKey(std::uint32_t, ModifierSet) override { }
        void pressKeysym(std::uint32_t keysym, ModifierSet) override { keysyms.push_back(keysym); }
        void typeScalar(char32_t, ModifierSet) override { }
        std::string whyUnavailable() override { return {}; }

        // In the order pressed. The other calls leave no trace here, so an empty list proves just
        // that no keysym was pressed.
        std::vector<std::uint32_t> keysyms;
    };

    // A desktop service on the test's private bus that records the calls it gets and answers them.
    class FakeBusService final : public QDBusVirtualObject {
    public:
        // Claims the path before the name, so a caller that finds the name owned also finds the
        // object there. SubPath makes the object answer for paths below its own too: the fake at
        // /org/freedesktop/login1 gets the call to /org/freedesktop/login1/session/auto.
        FakeBusService(QString service, QString path)
            : m_service(std::move(service))
            , m_path(path)
        {
            auto bus = QDBusConnection::sessionBus();
            EXPECT_TRUE(bus.registerVirtualObject(path, this, QDBusConnection::SubPath));
            EXPECT_TRUE(bus.registerService(m_service)) << m_service.toStdString();
        }
        // Gives up the name, which the lock test relies on: once logind's fake has left its block,
        // the next lock request finds no owner there and has to go elsewhere.
        ~FakeBusService() override
        {
            QDBusConnection::sessionBus().unregisterService(m_service);
            QDBusConnection::sessionBus().unregisterObject(m_path);
        }

        QString introspect(const QString&) const override { return {}; }
        // Flattens a call into path, interface, member and arguments, joined by spaces, so that a
        // test can compare it with one string. Returning true tells Qt the message is dealt with;
        // on false it would answer with an error itself.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            QStringList call { message.path(), message.interface(), message.member() };
            for (const auto& argument : message.arguments()) {
                // Properties.Set wraps its value in a variant. Taking the wrapper off first lets
                // the boolean be recorded as "true".
                if (argument.canConvert<QDBusVariant>())
                    call << argument.value<QDBusVariant>().variant().toString();
                else
                    call << argument.toString();
            }
            calls.push_back(call.join(' ').toStdString());
            // An empty reply is enough to complete the call as a success for the caller.
            connection.send(message.createReply());
            return true;
        }

        std::vector<std::string> calls;

    private:
        QString m_service;
        QString m_path;
    };

    class X11DesktopActionsTest : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the test needs its private bus";
        }

        // Declared before actions, which is built on it and so has to be destroyed first.
        RecordingEventService events;
        X11DesktopActions actions { events };
    };

    // Both desktops' services are present, so the result shows which one takes precedence and not
    // merely which one exists.
    TEST_F(X11DesktopActionsTest, TheOverviewGoesToGnomeShellFirst)
    {
        FakeBusService gnome("org.gnome.Shell", "/org/gnome/Shell");
        FakeBusService kde("org.kde.kglobalaccel", "/component/kwin");
        actions.perform(SystemAction::overview);
        ASSERT_TRUE(waitUntil([&] { return !gnome.calls.empty(); }));
        EXPECT_EQ(gnome.calls.front(),
            "/org/gnome/Shell org.freedesktop.DBus.Properties Set org.gnome.Shell OverviewActive true");
        // The condition never holds, so the wait lasts its full 50 ms and a stray second call has
        // time to be recorded before the checks that nothing came.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_TRUE(kde.calls.empty());
        EXPECT_TRUE(events.keysyms.empty());
    }

    // The calls are compared as a list, so their order counts as well as their text.
    TEST_F(X11DesktopActionsTest, WithoutGnomeShellTheOverviewsAreKWinShortcuts)
    {
        FakeBusService kde("org.kde.kglobalaccel", "/component/kwin");
        actions.perform(SystemAction::overview);
        actions.perform(SystemAction::applicationWindows);
        ASSERT_TRUE(waitUntil([&] { return kde.calls.size() == 2; }));
        EXPECT_EQ(kde.calls,
            (std::vector<std::string> {
                "/component/kwin org.kde.kglobalaccel.Component invokeShortcut Overview",
                "/component/kwin org.kde.kglobalaccel.Component invokeShortcut ExposeClass",
            }));
        EXPECT_TRUE(events.keysyms.empty());
    }

    TEST_F(X11DesktopActionsTest, WithoutADesktopShellTheOverviewIsTheSuperKey)
    {
        actions.perform(SystemAction::overview);
        ASSERT_TRUE(waitUntil([&] { return !events.keysyms.empty(); }));
        EXPECT_EQ(events.keysyms, std::vector<std::uint32_t> { XKB_KEY_Super_L });
    }

    TEST_F(X11DesktopActionsTest, LockingAsksLogindThenTheScreenSaver)
    {
        {
            // The system bus of these tests is their private bus too.
            FakeBusService logind("org.freedesktop.login1", "/org/freedesktop/login1");
            FakeBusService screenSaver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
            actions.perform(SystemAction::lockScreen);
            ASSERT_TRUE(waitUntil([&] { return !logind.calls.empty(); }));
            EXPECT_EQ(logind.calls.front(), "/org/freedesktop/login1/session/auto org.freedesktop.login1.Session Lock");
            waitUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_TRUE(screenSaver.calls.empty());
        }
        // The block's closing brace released both names, so this fake can take the screen saver's
        // again while logind's stays without an owner.
        FakeBusService screenSaver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
        actions.perform(SystemAction::lockScreen);
        ASSERT_TRUE(waitUntil([&] { return !screenSaver.calls.empty(); }));
        EXPECT_EQ(screenSaver.calls.front(), "/org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver Lock");
    }

    // Reads _NET_CURRENT_DESKTOP as the window manager sets it.
    class Workspaces {
    public:
        // Asks for property events before reading the starting value: a change that falls between
        // the two is then still announced instead of being missed. The atoms and screens in m_ewmh
        // have to be filled in before either step.
        Workspaces()
        {
            m_connection = xcb_connect(nullptr, &m_screen);
            xcb_ewmh_init_atoms_replies(&m_ewmh, xcb_ewmh_init_atoms(m_connection, &m_ewmh), nullptr);
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, m_ewmh.screens[m_screen]->root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(m_connection);
            m_last = current();
        }
        ~Workspaces()
        {
            xcb_ewmh_connection_wipe(&m_ewmh);
            xcb_disconnect(m_connection);
        }

        // Asks the server each time. The result stays 0 when no value can be read, the same as for
        // the first workspace.
        std::uint32_t current()
        {
            std::uint32_t desktop = 0;
            xcb_ewmh_get_current_desktop_reply(
                &m_ewmh, xcb_ewmh_get_current_desktop(&m_ewmh, m_screen), &desktop, nullptr);
            return desktop;
        }

        // The next other value the window manager sets, or nothing within the time. Openbox may still be
        // writing the value it starts with.
        std::optional<std::uint32_t> nextChange()
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < deadline) {
                while (auto* event = xcb_poll_for_event(m_connection)) {
                    // The top bit of response_type marks events sent by another client and is
                    // masked off before the type is compared.
                    const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                        && reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == m_ewmh._NET_CURRENT_DESKTOP;
                    std::free(event);
                    // An event says that the property was written, not that its value differs, so
                    // the value is read again and a rewrite of the same number is passed over.
                    // Events left in the queue on return are filtered the same way by the next
                    // call.
                    if (changed && current() != m_last) {
                        m_last = current();
                        return m_last;
                    }
                }
                // Reached once the inner loop has emptied xcb's queue, since events already read
                // from the socket would not wake the poll. The 50 ms limit lets the deadline be
                // noticed when nothing arrives.
                pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
                ::poll(&descriptor, 1, 50);
            }
            return std::nullopt;
        }

    private:
        xcb_connection_t* m_connection = nullptr;
        int m_screen = 0;
        xcb_ewmh_connection_t m_ewmh {};
        std::uint32_t m_last = 0;
    };

    TEST_F(X11DesktopActionsTest, WorkspacesSwitchAndStopAtTheFirstAndLast)
    {
        // Made before the first action, because its constructor takes the value that later changes
        // are measured against.
        Workspaces workspaces;
        ASSERT_EQ(workspaces.current(), 0u);
        // A left step on the first one does nothing: the next change is the right step's.
        actions.perform(SystemAction::workspaceLeft);
        actions.perform(SystemAction::workspaceRight);
        EXPECT_EQ(workspaces.nextChange(), 1u);
        actions.perform(SystemAction::workspaceRight);
        EXPECT_EQ(workspaces.nextChange(), 2u);
        actions.perform(SystemAction::workspaceRight);
        EXPECT_EQ(workspaces.nextChange(), 3u);
        // A step that does nothing causes no change to wait for, so it is judged by the next one:
        // from 3, right stays at 3 and left gives 2. Wrapping round would have shown 0 first.
        actions.perform(SystemAction::workspaceRight);
        actions.perform(SystemAction::workspaceLeft);
        EXPECT_EQ(workspaces.nextChange(), 2u);
    }

    TEST_F(X11DesktopActionsTest, TurningTheDisplayOffWithoutDpmsDoesNothing)
    {
        // Xvfb has no DPMS extension: the status says so, the action is skipped and the next one still works.
        EXPECT_EQ(actions.whyUnavailable(), "the display cannot be turned off: the X server has no DPMS");
        Workspaces workspaces;
        actions.perform(SystemAction::sleepDisplay);
        actions.perform(SystemAction::workspaceRight);
        EXPECT_EQ(workspaces.nextChange(), 1u);
    }

    TEST(X11DesktopActionsWithoutDisplayTest, TheStatusSaysTheDisplayCannotBeReached)
    {
        // Uses no fixture, since that would build its actions with the real display. DISPLAY is
        // changed before the construction and restored before the check, so later tests in this
        // process find the display again.
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":99999");
        RecordingEventService events;
        X11DesktopActions actions(events);
        const auto why = actions.whyUnavailable();
        qputenv("DISPLAY", saved);
        // rfind from position 0 matches at the start or not at all, which makes this a prefix test
        // that leaves the detailed reason open.
        EXPECT_EQ(why.rfind("desktop actions cannot reach the display: ", 0), 0u) << why;
    }

} // namespace
} // namespace tessil

// Qt's bus connections and event handling need an application object, so it is created before any
// fixture. GoogleTest goes first to take its own flags out of the arguments.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
