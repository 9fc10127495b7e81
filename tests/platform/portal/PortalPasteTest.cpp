// SPDX-License-Identifier: GPL-3.0-or-later
// Characters outside the keyboard layout, pasted through the clipboard: against the real desktop portal of a
// headless KWin (scripts/with-kde.sh), which starts the session without a dialog, with KWin's data control as the
// clipboard. wev shows which keys arrive; wl-paste reads what the clipboard holds.
#include "platform/portal/DataControlPasteBoard.h"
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
            // On a busy machine KDE's portal may end a request before the harness has answered its dialog; a phone
            // would ask again, and so does the test, with a session of its own each time.
            for (int attempt = 0; attempt < 3; ++attempt) {
                m_session = std::make_shared<PortalSession>(QDBusConnection::sessionBus());
                m_session->request();
                waitUntil(
                    [&] {
                        const auto state = m_session->snapshot().state;
                        return state != PortalSession::State::idle && state != PortalSession::State::asking;
                    },
                    30s);
                if (m_session->snapshot().state == PortalSession::State::started)
                    break;
            }
            ASSERT_EQ(m_session->snapshot().state, PortalSession::State::started) << m_session->whyNot();
            m_events = std::make_unique<PortalEventService>(m_session, std::make_unique<DataControlPasteBoard>());
            EXPECT_EQ(m_events->whyUnavailable(), "");
            ASSERT_TRUE(m_wev.waitUntilReady([&] {
                m_events->moveTo({ 640, 360 });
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

        static void copy(const QStringList& arguments)
        {
            QProcess copy;
            copy.start(QStringLiteral("wl-copy"), arguments);
            ASSERT_TRUE(copy.waitForFinished());
        }

        // Types a text, returning once its characters outside the layout have been pasted.
        void type(const std::u32string& text)
        {
            for (char32_t scalar : text)
                m_events->typeScalar(scalar, {});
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
        m_events->typeScalar(U'ж', { ModifierKey::control });
        m_events->typeScalar(U'c', {});
        EXPECT_TRUE(pressedAre(mark, { "c" })) << "pressed: " << ::testing::PrintToString(pressed(mark));
    }

    // After a paste, the clipboard changes hands before the user's old text is due back. The phone's text comes
    // through the program's main clipboard, a data control client apart from the paste's.
    struct NewerClipboardCase {
        const char* name;
        bool phoneSets;
        bool userCopies;
        std::string expected;
    };

    void PrintTo(const NewerClipboardCase& tested, std::ostream* out)
    {
        *out << tested.name;
    }

    class PortalPasteNewerClipboardTest : public PortalPasteTest,
                                          public ::testing::WithParamInterface<NewerClipboardCase> { };

    TEST_P(PortalPasteNewerClipboardTest, IsNotOverwrittenByTheClipboardOfBeforeThePaste)
    {
        // Nothing on the clipboard before the typing (wl-paste would wait for a selection).
        copy({ QStringLiteral("--clear") });
        WaylandClipboard phone;

        const auto mark = m_wev.events().size();
        type(U"Hé€ж 1");
        const auto pasted = std::chrono::steady_clock::now();
        EXPECT_TRUE(pressedAre(mark, { "H", "Control_L", "v", "space", "1" }))
            << "pressed: " << ::testing::PrintToString(pressed(mark));
        if (GetParam().phoneSets) {
            phone.setText("from the phone ✓");
            EXPECT_EQ(clipboard(), "from the phone ✓");
        }
        if (GetParam().userCopies)
            copy({ QStringLiteral("from KDE ✓") });
        // Else the old clipboard may have come back already, and the case shows nothing.
        ASSERT_LT(std::chrono::steady_clock::now() - pasted, 1400ms)
            << "the steps took longer than the restore's pause";

        // Past the pause after which the old clipboard would come back.
        waitUntil([] { return false; }, 2500ms);
        EXPECT_EQ(clipboard(), GetParam().expected);
        EXPECT_EQ(phone.text(), GetParam().expected) << "what the phone's clipboardRequest reads";
        // Nor when the service goes.
        m_events.reset();
        EXPECT_EQ(clipboard(), GetParam().expected);
    }

    INSTANTIATE_TEST_SUITE_P(Sequences, PortalPasteNewerClipboardTest,
        ::testing::Values(NewerClipboardCase { "PhoneThenUser", true, true, "from KDE ✓" },
            NewerClipboardCase { "Phone", true, false, "from the phone ✓" },
            NewerClipboardCase { "User", false, true, "from KDE ✓" }),
        [](const ::testing::TestParamInfo<NewerClipboardCase>& tested) { return std::string(tested.param.name); });

    TEST_F(PortalPasteTest, WhatTheUserCopiedBetweenTwoPastesIsWhatComesBack)
    {
        copy({ QStringLiteral("before") });
        ASSERT_TRUE(waitUntil([] { return clipboard() == "before"; }, 10s));
        type(U"é ");
        copy({ QStringLiteral("copied between") });
        type(U"ж ");
        EXPECT_EQ(clipboard(), "ж");
        EXPECT_TRUE(waitUntil([] { return clipboard() == "copied between"; }, 10s)) << clipboard();
    }

} // namespace
} // namespace tessil
