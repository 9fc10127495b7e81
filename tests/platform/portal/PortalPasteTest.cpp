// SPDX-License-Identifier: GPL-3.0-or-later
// Characters outside the keyboard layout, pasted through the clipboard: against the real desktop portal of a
// headless KWin (scripts/with-kde.sh), which starts the session without a dialog, with KWin's data control as the
// clipboard. wev shows which keys arrive; wl-paste reads what the clipboard holds.
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/wayland/WaylandClipboard.h"

#include "EventLoop.h"
#include "WevRecorder.h"

#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    class PortalPasteTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) << "run through scripts/with-kde.sh";
            m_session = std::make_shared<PortalSession>(QDBusConnection::sessionBus());
            m_session->request();
            ASSERT_TRUE(waitUntil([&] { return m_session->snapshot().state == PortalSession::State::started; }, 30s))
                << m_session->whyNot();
            m_events = std::make_unique<PortalEventService>(m_session, std::make_unique<WaylandClipboard>());
            EXPECT_EQ(m_events->whyUnavailable(), "");
            ASSERT_TRUE(m_wev.waitUntilReady([&] {
                m_events->postPointer(PointerEvent::moved, { 640, 360 }, 0, 0);
            })) << "wev did not get the pointer and the keyboard";
        }

        // What another client reads off the clipboard, while this thread serves what the service put there.
        static std::string clipboard()
        {
            QProcess paste;
            paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
            waitUntil([&] { return paste.state() == QProcess::NotRunning; }, 10s);
            return paste.readAllStandardOutput().toStdString();
        }

        // The keysyms pressed since mark, by name ("a", "Control_L"), leaving out Shift: the session taps it once
        // as it starts, which may reach wev late, and no key here needs it.
        std::vector<std::string> pressed(std::size_t mark) const
        {
            std::vector<std::string> names;
            for (const auto& event : m_wev.of("wl_keyboard", mark)) {
                if (event.name != "key" || event.text.find("state: 1") == std::string::npos)
                    continue;
                const auto sym = event.field("sym");
                if (auto name = sym.substr(0, sym.find(' ')); name != "Shift_L")
                    names.push_back(name);
            }
            return names;
        }

        bool pressedAre(std::size_t mark, const std::vector<std::string>& expected)
        {
            return m_wev.waitUntil([&](const std::vector<testing::WevEvent>&) { return pressed(mark) == expected; });
        }

        std::shared_ptr<PortalSession> m_session;
        std::unique_ptr<PortalEventService> m_events;
        testing::WevRecorder m_wev;
    };

    TEST_F(PortalPasteTest, CharactersOutsideTheLayoutArePastedInPlaceAndTheClipboardComesBack)
    {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), { QStringLiteral("the user's own") });
        ASSERT_TRUE(copy.waitForFinished());
        ASSERT_TRUE(waitUntil([] { return clipboard() == "the user's own"; }, 10s));

        // A run of them goes as one paste, between the layout's keys before and after it.
        auto mark = m_wev.events().size();
        for (char32_t scalar : std::u32string(U"aé✓b"))
            m_events->typeScalar(scalar, {});
        EXPECT_EQ(clipboard(), "é✓");
        EXPECT_TRUE(pressedAre(mark, { "a", "Control_L", "v", "b" }))
            << "pressed: " << ::testing::PrintToString(pressed(mark));
        EXPECT_TRUE(waitUntil([] { return clipboard() == "the user's own"; }, 10s))
            << "the clipboard did not come back";

        // At the end of a text, once the thread has nothing else to do.
        mark = m_wev.events().size();
        m_events->typeScalar(U'ж', {});
        EXPECT_TRUE(waitUntil([] { return clipboard() == "ж"; }, 10s));
        EXPECT_TRUE(pressedAre(mark, { "Control_L", "v" })) << "pressed: " << ::testing::PrintToString(pressed(mark));

        // With modifiers held it would be a shortcut, which a paste cannot make: nothing goes.
        mark = m_wev.events().size();
        m_events->typeScalar(U'ж', { Modifier::control });
        m_events->typeScalar(U'c', {});
        EXPECT_TRUE(pressedAre(mark, { "c" })) << "pressed: " << ::testing::PrintToString(pressed(mark));
    }

} // namespace
} // namespace tessil
