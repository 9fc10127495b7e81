// SPDX-License-Identifier: GPL-3.0-or-later
// The application switcher end to end: openbox's windows through the running-applications backend and the
// whole server to phones over loopback, and the phones' activate and iconRequest back to the windows.
#include "platform/x11/X11RunningApps.h"

#include "ClientWindows.h"
#include "LiveServer.h"
#include "ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessil {
namespace {

    class X11AppsThroughServerTest : public testing::Test {
    protected:
        void SetUp() override { ASSERT_EQ(windows.error(), ""); }

        // The newest list the phone has, once it holds.
        static bool lastAppsSatisfy(
            const TestPhone& phone, const std::function<bool(const std::vector<AppInfo>&)>& test)
        {
            return waitUntil([&] {
                auto received = phone.received<msg::Apps>();
                return !received.empty() && test(received.back().value);
            });
        }

        static std::optional<AppInfo> find(const std::vector<AppInfo>& apps, std::string_view id)
        {
            for (const auto& app : apps) {
                if (app.id == id)
                    return app;
            }
            return std::nullopt;
        }

        ScratchFolder scratch;
        // No desktop file of this machine names the test's windows.
        ScopedEnvironment dataHome { "XDG_DATA_HOME", (scratch.path() / "home").string() };
        ScopedEnvironment dataDirs { "XDG_DATA_DIRS", (scratch.path() / "system").string() };
        ClientWindows windows;
        X11RunningApps apps;
        LiveServer live { { .apps = &apps } };
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    };

    TEST_F(X11AppsThroughServerTest, AdmittedPhonesHearOfEachChangeAndPhonesStillPairingDoNot)
    {
        auto admitted = live.pair("phone-1");
        auto pairing = live.requestPairing("phone-2");
        ASSERT_TRUE(admitted && pairing);
        std::vector<std::size_t> fresh;
        auto step = [&, before = admitted->received<msg::Apps>().size()]() mutable {
            const std::size_t now = admitted->received<msg::Apps>().size();
            fresh.push_back(now - before);
            before = now;
        };

        xcb_window_t viewer = windows.map({ .instance = "viewer", .windowClass = "TessilViewer", .pid = pid });
        ASSERT_TRUE(
            lastAppsSatisfy(*admitted, [&](const auto& list) { return find(list, "TessilViewer").has_value(); }));
        step();
        xcb_window_t editor = windows.map({ .instance = "editor", .windowClass = "TessilEditor", .pid = pid });
        ASSERT_TRUE(windows.activate(editor));
        ASSERT_TRUE(lastAppsSatisfy(*admitted, [&](const auto& list) {
            auto found = find(list, "TessilEditor");
            return found && found->active && list.size() == 2;
        }));
        step();

        // The phone brings the viewer to the front: openbox makes it active and raises it.
        admitted->send(msg::Activate { .appID = "TessilViewer" });
        EXPECT_TRUE(waitUntil([&] { return windows.active() == viewer; }));
        auto stacking = windows.rootWindows("_NET_CLIENT_LIST_STACKING");
        EXPECT_TRUE(!stacking.empty() && stacking.back() == viewer) << "the viewer is not on top";
        ASSERT_TRUE(lastAppsSatisfy(*admitted, [&](const auto& list) {
            auto found = find(list, "TessilViewer");
            return found && found->active;
        }));
        step();
        // An application that does not run changes nothing.
        admitted->send(msg::Activate { .appID = "TessilNobody" });
        ASSERT_TRUE(admitted->roundTrip());
        EXPECT_EQ(windows.active(), viewer);

        windows.close(editor);
        ASSERT_TRUE(lastAppsSatisfy(*admitted, [&](const auto& list) {
            return list == std::vector<AppInfo> { { "TessilViewer", "TessilViewer", true } };
        }));
        step();

        for (std::size_t i = 0; i < fresh.size(); ++i)
            EXPECT_GE(fresh[i], 1u) << "change " << i;
        // Each list tells of a change: openbox rewriting its properties for one change sends nothing more.
        const auto lists = admitted->received<msg::Apps>();
        for (std::size_t i = 1; i < lists.size(); ++i)
            EXPECT_NE(lists[i].value, lists[i - 1].value) << "list " << i << " repeats the one before";
        // Whatever went to the pairing phone was sent with the lists above and has been read by now.
        ASSERT_TRUE(admitted->roundTrip());
        drainEvents();
        EXPECT_TRUE(pairing->received<msg::Apps>().empty());
        EXPECT_FALSE(pairing->closed);
    }

    TEST_F(X11AppsThroughServerTest, IconRequestsAreAnsweredWithTheWindowsIconAndUnknownOnesNotAtAll)
    {
        auto phone = live.pair();
        ASSERT_TRUE(phone);
        // 16 × 16, the left half red, the right half green.
        std::vector<std::uint32_t> icon { 16, 16 };
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x)
                icon.push_back(x < 8 ? 0xffff0000 : 0xff00ff00);
        }
        windows.map({ .instance = "painter", .windowClass = "TessilPainter", .pid = pid, .icon = icon });
        ASSERT_TRUE(lastAppsSatisfy(*phone, [&](const auto& list) { return find(list, "TessilPainter").has_value(); }));

        phone->send(msg::IconRequest { .appID = "TessilNobody" });
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_TRUE(phone->received<msg::Icon>().empty());

        phone->send(msg::IconRequest { .appID = "TessilPainter" });
        ASSERT_TRUE(phone->await<msg::Icon>());
        const msg::Icon answer = phone->received<msg::Icon>().front();
        EXPECT_EQ(answer.appID, "TessilPainter");
        QImage image = QImage::fromData(answer.png.data(), static_cast<int>(answer.png.size()), "PNG");
        ASSERT_EQ(image.size(), QSize(128, 128));
        EXPECT_EQ(image.pixelColor(16, 64), QColor(255, 0, 0));
        EXPECT_EQ(image.pixelColor(112, 64), QColor(0, 255, 0));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
        EXPECT_EQ(image.pixelColor(127, 127), QColor(0, 255, 0));
    }

} // namespace
} // namespace tessil
