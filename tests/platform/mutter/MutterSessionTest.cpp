// SPDX-License-Identifier: GPL-3.0-or-later
// Against the real mutter of a private headless GNOME (scripts/with-gnome.sh), bare and inside GNOME Shell: its own
// remote desktop session, opened without a dialog, carries the pointer, a click, keys and text to wev's window,
// and its linked screen cast gives the peek's pictures.
#include "platform/mutter/MutterSession.h"
#include "platform/mutter/MutterEventService.h"
#include "platform/pipewire/PipeWireScreenCapture.h"
#include "platform/portal/PasteBoard.h"

#include "EventLoop.h"
#include "FakeEventService.h"
#include "WevRecorder.h"
#include "screen/ScreenCaptureSuite.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    class MutterSessionTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) << "run through scripts/with-gnome.sh";
            // GNOME Shell starts in its overview, where no window has the keyboard.
            auto bus = QDBusConnection::sessionBus();
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell"))) {
                auto hide = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
                    QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Set"));
                hide << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
                     << QVariant::fromValue(QDBusVariant(false));
                ASSERT_EQ(bus.call(hide).type(), QDBusMessage::ReplyMessage);
            }
            m_session = std::make_shared<MutterSession>(QDBusConnection::sessionBus());
            EXPECT_EQ(m_session->snapshot().state, MutterSession::State::idle);
            m_session->request();
            ASSERT_TRUE(waitUntil([&] { return m_session->snapshot().state != MutterSession::State::opening; }, 10s));
            ASSERT_EQ(m_session->snapshot().state, MutterSession::State::started) << m_session->whyNot();
            EXPECT_EQ(m_session->whyNot(), "");
            m_events = std::make_unique<MutterEventService>(m_session, std::make_unique<FakeEventService>(), nullptr);
            ASSERT_TRUE(m_wev.waitUntilReady([&] {
                m_events->moveTo({ 640, 360 });
            })) << "wev did not get the pointer and the keyboard";
        }

        // The text of the keys pressed since mark, as wev decoded them with the keymap mutter sent it. A seat whose
        // keyboard comes and goes gives wev a keyboard object each time, and each may print the same key: a key
        // counts once, by its serial.
        std::string typed(std::size_t mark) const
        {
            std::string text;
            std::set<std::string> serials;
            const auto& events = m_wev.events();
            for (auto i = mark; i < events.size(); ++i) {
                const auto& event = events[i];
                if (event.interface != "wl_keyboard" || event.name != "key"
                    || event.text.find("state: 1") == std::string::npos
                    || !serials.insert(event.field("serial")).second)
                    continue;
                const auto start = event.text.find("utf8: '");
                const auto end = event.text.rfind('\'');
                if (start != std::string::npos && end > start + 7)
                    text += event.text.substr(start + 7, end - start - 7);
            }
            return text;
        }

        bool typedIs(std::size_t mark, const std::string& expected)
        {
            return m_wev.waitUntil([&](const auto&) { return typed(mark) == expected; });
        }

        std::shared_ptr<MutterSession> m_session;
        std::unique_ptr<MutterEventService> m_events;
        testing::WevRecorder m_wev;
    };

    TEST_F(MutterSessionTest, PointerClickKeysAndTextReachTheWindowAndNothingTakesTheKeyboard)
    {
        // Absolute motion on the monitor's stream: the window sees the second point relative to the first.
        const auto motionTo = [&](Point point) -> std::optional<std::pair<double, double>> {
            const auto from = m_wev.events().size();
            m_events->moveTo(point);
            std::optional<std::pair<double, double>> at;
            m_wev.waitUntil([&](const auto&) {
                for (const auto& event : m_wev.of("wl_pointer", from)) {
                    if (event.name != "motion")
                        continue;
                    const auto xy = event.text.substr(event.text.find("x, y: ") + 6);
                    at = std::pair(std::stod(xy), std::stod(xy.substr(xy.find(", ") + 2)));
                }
                return at.has_value();
            });
            return at;
        };
        // Mutter scales a window in as it maps it: until a step of a hundred pixels shows as a hundred, it is still
        // growing (a step of one would hide the last of it in the protocol's 1/256 of a pixel).
        std::optional<std::pair<double, double>> first;
        const auto settled = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < settled) {
            first = motionTo({ 600, 350 });
            const auto step = motionTo({ 700, 350 });
            if (first && step && step->first - first->first == 100)
                break;
        }
        first = motionTo({ 600, 350 });
        const auto second = motionTo({ 630, 330 });
        ASSERT_TRUE(first && second) << "the pointer did not arrive";
        EXPECT_DOUBLE_EQ(second->first - first->first, 30);
        EXPECT_DOUBLE_EQ(second->second - first->second, -20);

        // A click, with the left button's evdev code.
        auto mark = m_wev.events().size();
        m_events->pressButton(MouseButton::left, true);
        m_events->pressButton(MouseButton::left, false);
        EXPECT_TRUE(m_wev.waitUntil([&](const auto&) {
            int buttons = 0;
            for (const auto& event : m_wev.of("wl_pointer", mark))
                buttons += event.name == "button" && event.text.find("272") != std::string::npos;
            return buttons == 2;
        })) << "the click did not arrive";

        // A text of the layout arrives whole, capitals and punctuation at their level; a key by keysym.
        mark = m_wev.events().size();
        for (char32_t scalar : std::u32string(U"Hello 1, World!"))
            m_events->typeScalar(scalar, {});
        EXPECT_TRUE(typedIs(mark, "Hello 1, World!")) << "typed “" << typed(mark) << "”";
        mark = m_wev.events().size();
        m_events->pressKeysym(XKB_KEY_BackSpace, {});
        EXPECT_TRUE(m_wev.waitUntil([&](const auto&) {
            for (const auto& event : m_wev.of("wl_keyboard", mark)) {
                if (event.name == "key" && event.field("sym").rfind("BackSpace", 0) == 0)
                    return true;
            }
            return false;
        }));

        // Mutter asked nobody: no dialog ever took the keyboard from the window.
        for (const auto& event : m_wev.of("wl_keyboard"))
            EXPECT_NE(event.name, "leave");
        // Without a clipboard, the characters outside the layout are said not to type.
        EXPECT_NE(
            m_events->whyUnavailable().find("mutter's remote desktop types only the layout's keys"), std::string::npos)
            << m_events->whyUnavailable();
    }

    // Why the characters outside the layout are pasted: mutter types a keysym only through a key of the layout that
    // gives it, and drops the Unicode keysym of any other.
    TEST_F(MutterSessionTest, MutterDropsTheUnicodeKeysymOfACharacterOutsideTheLayout)
    {
        const auto mark = m_wev.events().size();
        for (char32_t scalar : { U'é', U'✓' }) {
            EXPECT_TRUE(m_session->send("NotifyKeyboardKeysym", { std::uint32_t(0x1000000 + scalar), true }));
            EXPECT_TRUE(m_session->send("NotifyKeyboardKeysym", { std::uint32_t(0x1000000 + scalar), false }));
        }
        m_events->typeScalar(U'x', {});
        ASSERT_TRUE(m_wev.waitUntil([&](const auto&) { return typed(mark).find('x') != std::string::npos; }));
        std::printf("typed through Unicode keysyms, then x: “%s”\n", typed(mark).c_str());
        EXPECT_EQ(typed(mark), "x");
    }

    // The clipboard a paste goes through, as the shell's extension would hold it.
    class RecordingPasteBoard final : public PasteBoard {
    public:
        std::string text() override { return m_text; }
        void place(const std::string& text) override
        {
            m_text = text;
            placed.push_back(text);
        }
        bool holdsPlaced() override { return !placed.empty() && m_text == placed.back(); }
        bool restore(const std::string& text) override
        {
            if (!holdsPlaced())
                return false;
            m_text = text;
            return true;
        }
        std::string whyUnavailable() const override { return {}; }

        std::vector<std::string> placed;

    private:
        std::string m_text = "the user's own";
    };

    // A run of characters outside the layout goes as one paste with Control-V through mutter's session, in its
    // place between the layout's keys; the user's clipboard comes back once typing pauses.
    TEST_F(MutterSessionTest, CharactersOutsideTheLayoutArePastedInPlace)
    {
        auto board = std::make_unique<RecordingPasteBoard>();
        auto* clipboard = board.get();
        MutterEventService events(m_session, std::make_unique<FakeEventService>(), std::move(board));
        EXPECT_EQ(events.whyUnavailable(), "");
        const auto mark = m_wev.events().size();
        for (char32_t scalar : std::u32string(U"aé✓b"))
            events.typeScalar(scalar, {});
        EXPECT_EQ(clipboard->placed, std::vector<std::string> { "é✓" });
        std::vector<std::string> pressed;
        EXPECT_TRUE(m_wev.waitUntil([&](const auto&) {
            pressed.clear();
            std::set<std::string> serials;
            for (auto i = mark; i < m_wev.events().size(); ++i) {
                const auto& event = m_wev.events()[i];
                if (event.interface == "wl_keyboard" && event.name == "key"
                    && event.text.find("state: 1") != std::string::npos && serials.insert(event.field("serial")).second)
                    pressed.push_back(event.field("sym").substr(0, event.field("sym").find(' ')));
            }
            return pressed == std::vector<std::string> { "a", "Control_L", "v", "b" };
        })) << ::testing::PrintToString(pressed);
        EXPECT_TRUE(waitUntil([&] { return clipboard->text() == "the user's own"; }, 10s));
    }

    // Each peek connects to the session's stream anew.
    TEST_F(MutterSessionTest, EachPeekFromTheLinkedScreenCastDecodes)
    {
        for (int peek = 0; peek < 2; ++peek) {
            SCOPED_TRACE(peek);
            PipeWireScreenCapture capture([session = m_session] { return session->openPipeWireRemote(); });
            const auto area = capture.open();
            ASSERT_TRUE(area) << capture.failure();
            EXPECT_EQ(area->width, 1280);
            EXPECT_EQ(area->height, 720);
            capture.setOutputSize(640, 360);
            std::optional<ScreenCapture::Grab> grab;
            ASSERT_TRUE(waitUntil(
                [&] {
                    grab = capture.grab(true);
                    return grab->status == ScreenCapture::Grab::Status::picture;
                },
                10s))
                << capture.failure();
            const auto decoded = test::throughTheCodec(*grab->picture);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, 640);
            EXPECT_EQ(decoded->height, 360);
        }
    }

    // Mutter ends the session (the user stopped it from the shell's indicator): the next ask opens another.
    TEST_F(MutterSessionTest, ASessionMutterEndedIsOpenedAgainAtTheNextAsk)
    {
        const auto running = m_session->snapshot();
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), running.session,
                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Stop")));
        ASSERT_TRUE(waitUntil([&] { return m_session->snapshot().state == MutterSession::State::closed; }, 10s));
        EXPECT_NE(m_session->whyNot().find("mutter ended the remote desktop session"), std::string::npos);
        m_session->request();
        ASSERT_TRUE(waitUntil([&] { return m_session->snapshot().state == MutterSession::State::started; }, 10s))
            << m_session->whyNot();
        EXPECT_NE(m_session->snapshot().session, running.session);
        const auto mark = m_wev.events().size();
        m_events->typeScalar(U'q', {});
        EXPECT_TRUE(typedIs(mark, "q")) << "typed “" << typed(mark) << "”";
    }

} // namespace

namespace test {
    // Only the suite's codec step is used here.
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScreenCaptureTest);
} // namespace test
} // namespace tessil
