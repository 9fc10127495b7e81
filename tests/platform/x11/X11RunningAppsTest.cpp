// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11RunningApps.h"

#include "ClientWindows.h"
#include "ScratchFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace tessil {
namespace {

    // Runs the Qt event loop until the condition holds; false when five seconds pass first.
    bool waitUntil(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(5000);
        // The condition is tested before the deadline, so one that already holds returns true
        // without any event being processed.
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            // A plain sleep would deliver no Qt events, and a condition that waits for a handler
            // would never come true. The loop runs for 10 ms, then the condition is tested again.
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // Windows made by a client of the test's own, which also plays the pager and reads openbox's answers.
    class X11RunningAppsTest : public testing::Test {
    protected:
        // Points the XDG data folders into the scratch folder, so the desktop files written here
        // are the ones looked up and not those installed on the machine. The three files are told
        // apart by how a window finds them: the editor by StartupWMClass, the twin by a file name
        // equal to the window's instance, the Gtk one by the application ID.
        X11RunningAppsTest()
            : m_dataHome("XDG_DATA_HOME", (m_scratch.path() / "home").string())
            , m_dataDirs("XDG_DATA_DIRS", (m_scratch.path() / "system").string())
        {
            // Twice as wide as high, so that fitting it into a square icon has to leave bands.
            QImage wide(32, 16, QImage::Format_ARGB32);
            wide.fill(QColor(0, 255, 0));
            m_wideIcon = m_scratch.path() / "wide.png";
            EXPECT_TRUE(wide.save(QString::fromStdString(m_wideIcon.string())));
            writeDesktopFile(
                "tessil-editor.desktop", "Name=Editor of Tests\nName[de]=Testeditor\nStartupWMClass=TessilEditor\n");
            writeDesktopFile("tessil-twin.desktop", "Name=Twin\nIcon=" + m_wideIcon.string() + "\n");
            writeDesktopFile("org.example.Gtk.desktop", "Name=Gtk App\n");
        }

        // ASSERT cannot be used in a constructor. Here a failed connection keeps the test body
        // from running.
        void SetUp() override { ASSERT_EQ(m_windows.error(), ""); }

        xcb_connection_t* c() { return m_windows.c(); }

        void writeDesktopFile(const std::string& id, const std::string& keys)
        {
            // Desktop files are looked up in the "applications" folder below each XDG data folder.
            auto folder = m_scratch.path() / "home" / "applications";
            std::filesystem::create_directories(folder);
            std::ofstream(folder / id) << "[Desktop Entry]\nType=Application\n" << keys;
        }

        xcb_window_t map(const WindowTraits& traits) { return m_windows.map(traits); }
        std::vector<xcb_window_t> rootWindows(std::string_view property) { return m_windows.rootWindows(property); }
        xcb_window_t openboxActive() { return m_windows.active(); }

        // Activates a window as a pager would, behind the back of the backend under test.
        void activateDirectly(xcb_window_t window) { ASSERT_TRUE(m_windows.activate(window)); }

        // The id of the first application marked active, or an empty string when none is, so a
        // comparison with a real id simply fails until the activation is seen.
        static std::string activeID(X11RunningApps& apps)
        {
            for (const AppInfo& app : apps.list()) {
                if (app.active)
                    return app.id;
            }
            return {};
        }

        // Declared first: the two environment overrides take their paths from it while they are
        // constructed, and it is destroyed after them.
        ScratchFolder m_scratch;
        ScopedEnvironment m_dataHome;
        ScopedEnvironment m_dataDirs;
        ClientWindows m_windows;
        std::filesystem::path m_wideIcon;
        const std::uint32_t m_pid = static_cast<std::uint32_t>(::getpid());
    };

    TEST_F(X11RunningAppsTest, ListsNormalWindowsPerApplicationEarliestLaunchedFirst)
    {
        X11RunningApps apps;
        EXPECT_EQ(apps.whyUnavailable(), "");
        map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        map({ .instance = "tessil-twin", .windowClass = "TessilTwin", .pid = m_pid });
        // pid 1 started before this test.
        map({ .instance = "older", .windowClass = "Older", .pid = 1 });
        map({ .instance = "viewer", .windowClass = "Viewer", .pid = std::nullopt });
        // Belongs to the same application as the first editor window, so it must not add a second
        // entry. It is also the one activated, which has to mark the shared entry as active.
        xcb_window_t second = map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        map({ .instance = "skip", .windowClass = "Skip", .pid = m_pid, .skipTaskbar = true });
        map({ .instance = "dialog", .windowClass = "Dialog", .pid = m_pid, .type = "_NET_WM_WINDOW_TYPE_DIALOG" });
        map({ .instance = "gtk", .windowClass = "Whatever", .pid = m_pid, .gtkApplicationID = "org.example.Gtk" });
        // With neither an instance nor a class there is nothing to identify an application by, so
        // this window gives no entry.
        map({ .instance = "", .windowClass = "", .pid = m_pid });
        activateDirectly(second);

        ASSERT_TRUE(waitUntil([&] { return activeID(apps) == "tessil-editor.desktop"; }));
        // Viewer names no process and comes first, then pid 1. The others share this process and
        // so its start time, and they keep the order in which they were mapped: editor, twin, Gtk.
        // The skipped, dialog and nameless windows are missing.
        EXPECT_EQ(apps.list(),
            (std::vector<AppInfo> { { "Viewer", "Viewer", false }, { "Older", "Older", false },
                { "tessil-editor.desktop", "Editor of Tests", true }, { "tessil-twin.desktop", "Twin", false },
                { "org.example.Gtk.desktop", "Gtk App", false } }));
    }

    TEST_F(X11RunningAppsTest, ReportsChangesOncePerBurst)
    {
        X11RunningApps apps;
        int changes = 0;
        apps.setChangeHandler([&] { ++changes; });

        xcb_window_t viewer = map({ .instance = "viewer", .windowClass = "Viewer", .pid = m_pid });
        EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "mapping";
        xcb_window_t editor = map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        activateDirectly(viewer);
        changes = 0;
        activateDirectly(editor);
        EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "activating";

        // Five property changes at once, the values left as they are, once openbox's own have all been seen:
        // the round trip of list() brings in everything sent before it.
        apps.list();
        // Delivers what the round trip brought in, so that the count set to zero next is not
        // raised by older changes.
        QCoreApplication::processEvents();
        changes = 0;
        // The properties are written back with their present values. The server reports each write
        // even when the value stays the same, so the backend gets events while the list itself
        // does not change.
        auto clients = rootWindows("_NET_CLIENT_LIST");
        xcb_window_t active = openboxActive();
        for (int i = 0; i < 3; ++i)
            xcb_change_property(c(), XCB_PROP_MODE_REPLACE, m_windows.root(), internAtom(c(), "_NET_CLIENT_LIST"),
                XCB_ATOM_WINDOW, 32, clients.size(), clients.data());
        for (int i = 0; i < 2; ++i)
            xcb_change_property(c(), XCB_PROP_MODE_REPLACE, m_windows.root(), internAtom(c(), "_NET_ACTIVE_WINDOW"),
                XCB_ATOM_WINDOW, 32, 1, &active);
        // Three writes of the client list and two of the active window go out together; the
        // handler must run once for all five.
        xcb_flush(c());
        EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
        // The round trip of list() brings in anything still under way.
        apps.list();
        // Gives a second call of the handler the chance to show up; without this the exact count
        // below would prove little.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, 1);

        changes = 0;
        xcb_destroy_window(c(), viewer);
        xcb_flush(c());
        EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "closing";
        // Only the editor's entry is left once the viewer's window is gone.
        EXPECT_TRUE(waitUntil([&] { return apps.list().size() == 1; }));
    }

    TEST_F(X11RunningAppsTest, ActivatesTheMostRecentlyActiveWindowOfTheApplication)
    {
        X11RunningApps apps;
        xcb_window_t first = map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        xcb_window_t second = map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        xcb_window_t viewer = map({ .instance = "viewer", .windowClass = "Viewer", .pid = m_pid });
        // The first editor window is activated after the second, though it was mapped before it.
        // Going by activation therefore gives another window than going by the order of mapping.
        for (xcb_window_t window : { second, first, viewer })
            activateDirectly(window);
        // Activations reach the backend as events, so it has to catch up with the last one before
        // it is asked to choose a window.
        ASSERT_TRUE(waitUntil([&] { return activeID(apps) == "Viewer"; }));

        apps.activate("tessil-editor.desktop");
        EXPECT_TRUE(waitUntil([&] { return openboxActive() == first; }));
        EXPECT_TRUE(waitUntil([&] { return activeID(apps) == "tessil-editor.desktop"; }));

        apps.activate("Viewer");
        EXPECT_TRUE(waitUntil([&] { return openboxActive() == viewer; }));

        // A backend that saw no activation goes by the stacking order: the first window was raised last.
        X11RunningApps later;
        later.activate("tessil-editor.desktop");
        EXPECT_TRUE(waitUntil([&] { return openboxActive() == first; }));
        apps.activate("Viewer");
        EXPECT_TRUE(waitUntil([&] { return openboxActive() == viewer; }));
        // An id that no application has, or an empty one, must leave the active window as it is.
        apps.activate("Unknown");
        apps.activate("");
        EXPECT_TRUE(waitUntil([&] { return activeID(apps) == "Viewer"; }));
        EXPECT_EQ(openboxActive(), viewer);
    }

    TEST_F(X11RunningAppsTest, ClosingAnApplicationAsksTheWindowManagerToCloseEachOfItsWindows)
    {
        X11RunningApps apps;
        map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid });
        // A client of their own: windows that do not take part in WM_DELETE_WINDOW are closed by ending it.
        ClientWindows viewers;
        ASSERT_EQ(viewers.error(), "");
        viewers.map({ .instance = "viewer", .windowClass = "Viewer", .pid = m_pid });
        viewers.map({ .instance = "viewer", .windowClass = "Viewer", .pid = m_pid });
        ASSERT_TRUE(waitUntil([&] { return apps.list().size() == 2; }));

        // Both viewer windows share one entry, so the list shrinks from two to one only when the
        // second of them has closed as well.
        apps.close("Viewer");
        EXPECT_TRUE(waitUntil([&] { return apps.list().size() == 1; }));
        EXPECT_EQ(apps.list().front().id, "tessil-editor.desktop");
        apps.close("Unknown");
        EXPECT_EQ(apps.list().size(), 1u);
    }

    TEST_F(X11RunningAppsTest, DrawsTheDesktopFilesIconElseTheLargestWindowIcon)
    {
        X11RunningApps apps;
        // The icons stand one after another in the data: 8 × 8 in blue, then 16 × 16 in red. The
        // red one is larger and must be chosen although it is not the first.
        auto icons = solidIcon(8, 0xff0000ff);
        auto red = solidIcon(16, 0xffff0000);
        icons.insert(icons.end(), red.begin(), red.end());
        // A trailing icon whose size overruns the data is ignored.
        icons.insert(icons.end(), { 1000, 1000, 0xff00ff00 });
        map({ .instance = "editor", .windowClass = "TessilEditor", .pid = m_pid, .icon = icons });
        map({ .instance = "tessil-twin", .windowClass = "TessilTwin", .pid = m_pid });
        map({ .instance = "viewer", .windowClass = "Viewer", .pid = m_pid });
        ASSERT_TRUE(waitUntil([&] { return apps.list().size() == 3; }));

        // A missing icon becomes a null image, whose size is not 128 × 128, so the size check
        // fails instead of an empty optional being read.
        auto decode = [](const std::optional<Bytes>& png) {
            return png ? QImage::fromData(png->data(), static_cast<int>(png->size()), "PNG") : QImage();
        };
        QImage fromWindow = decode(apps.icon("tessil-editor.desktop"));
        ASSERT_EQ(fromWindow.size(), QSize(128, 128));
        EXPECT_TRUE(fromWindow.hasAlphaChannel());
        // The two opposite corners are checked along with the centre: a square icon fills the
        // whole picture and leaves no transparent edge.
        for (QPoint at : { QPoint(0, 0), QPoint(64, 64), QPoint(127, 127) })
            EXPECT_EQ(fromWindow.pixelColor(at), QColor(255, 0, 0)) << at.x() << "," << at.y();

        // 32 × 16 becomes 128 × 64, centred between transparent bands; openbox's placeholder on the window
        // does not hide it.
        QImage fromFile = decode(apps.icon("tessil-twin.desktop"));
        ASSERT_EQ(fromFile.size(), QSize(128, 128));
        EXPECT_EQ(fromFile.pixelColor(64, 64), QColor(0, 255, 0));
        // The picture is 64 rows high and centred, so it covers rows 32 to 95; rows 10 and 120 lie
        // in the bands above and below.
        EXPECT_EQ(fromFile.pixelColor(64, 10).alpha(), 0);
        EXPECT_EQ(fromFile.pixelColor(64, 120).alpha(), 0);

        EXPECT_FALSE(apps.icon("Unknown"));
    }

    TEST(X11RunningAppsWithoutDisplayTest, ListsNothingAndSaysWhy)
    {
        // Has to come before the backend is made, so that it finds no display from the start.
        ScopedEnvironment display("DISPLAY", std::nullopt);
        X11RunningApps apps;
        EXPECT_TRUE(apps.list().empty());
        EXPECT_FALSE(apps.icon("anything"));
        // Has no result to check; the call only has to return without a display.
        apps.activate("anything");
        EXPECT_NE(apps.whyUnavailable(), "");
    }

} // namespace
} // namespace tessil
