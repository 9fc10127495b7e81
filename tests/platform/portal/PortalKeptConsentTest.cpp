// SPDX-License-Identifier: GPL-3.0-or-later
// The consent kept from one start to the next and the clipboard lent to the session, against the portal's
// stand-in of the tests in its version 2 (portal-stand-in.py --version 2, the interfaces of portal-interfaces.xml):
// each PortalSession or PortalScreenCast made over one store is one start of the program.
#include "platform/portal/PortalClipboard.h"
#include "platform/portal/PortalScreenCast.h"
#include "platform/portal/PortalSession.h"

#include "EventLoop.h"
#include "MemoryDefaults.h"
#include "PortalStandIn.h"

#include <QDBusPendingReply>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using State = PortalSession::State;

    const char* const sessionKey = "portalRestoreToken";
    const char* const castKey = "portalScreenCastRestoreToken";

    class PortalKeptConsentTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_portal.start(QStringLiteral("tessil-portal-kept-consent-test"), { "--version", "2" });
        }

        // One start of the program: a session over the store, asked for as the first phone would, until it runs or
        // is refused.
        std::unique_ptr<PortalSession> startSession(Defaults* store)
        {
            auto session = std::make_unique<PortalSession>(m_portal.bus(), store, m_clock);
            session->request();
            EXPECT_TRUE(waitUntil([&] {
                const auto state = session->snapshot().state;
                return state != State::idle && state != State::asking;
            })) << session->whyNot();
            return session;
        }

        std::string kept(const char* key) const
        {
            const auto value = m_store.value(key);
            return value && value->is_string() ? value->get<std::string>() : std::string();
        }

        // The screen cast's remote, asked for on another thread as the capture's thread does, while this thread
        // runs the event loop the answers arrive on.
        static Result<PipeWireTarget, std::string> peek(const std::shared_ptr<PortalScreenCast>& cast)
        {
            auto opening = std::async(std::launch::async, [cast] { return cast->openPipeWireRemote(); });
            EXPECT_TRUE(waitUntil([&] { return opening.wait_for(0s) == std::future_status::ready; }, 20s));
            return opening.get();
        }

        PortalStandIn m_portal;
        MemoryDefaults m_store;
        std::chrono::steady_clock::time_point m_now {};
        PortalSession::Clock m_clock = [this] { return m_now; };
    };

    TEST_F(PortalKeptConsentTest, TheUserIsAskedOnceAcrossStartsAndEachTokenServesOnce)
    {
        auto first = startSession(&m_store);
        ASSERT_EQ(first->snapshot().state, State::started) << first->whyNot();
        EXPECT_EQ(first->remoteDesktopVersion(), 2u);
        EXPECT_EQ(m_portal.asks(), 1u);
        const auto firstToken = kept(sessionKey);
        ASSERT_FALSE(firstToken.empty());
        EXPECT_EQ(m_portal.tokens(), QStringList { QString::fromStdString(firstToken) });
        first.reset();

        // The next start restores the consent without a dialog, and keeps the portal's next token.
        auto second = startSession(&m_store);
        ASSERT_EQ(second->snapshot().state, State::started) << second->whyNot();
        EXPECT_EQ(m_portal.asks(), 1u) << "asked again at the second start";
        const auto secondToken = kept(sessionKey);
        EXPECT_FALSE(secondToken.empty());
        EXPECT_NE(secondToken, firstToken);
        EXPECT_EQ(m_portal.tokens(), QStringList { QString::fromStdString(secondToken) });
        second.reset();

        // A token already used (a store put back from a copy) restores nothing: the user is asked once, and the
        // starts after that ask nothing again.
        m_store.setValue(sessionKey, firstToken);
        auto third = startSession(&m_store);
        ASSERT_EQ(third->snapshot().state, State::started) << third->whyNot();
        EXPECT_EQ(m_portal.asks(), 2u);
        EXPECT_NE(kept(sessionKey), firstToken);
        third.reset();
        auto fourth = startSession(&m_store);
        EXPECT_EQ(fourth->snapshot().state, State::started) << fourth->whyNot();
        EXPECT_EQ(m_portal.asks(), 2u);
    }

    struct RefusedToken {
        const char* name;
        // What becomes of the kept token before the start: revoked by the user, or one the portal finds malformed.
        bool malformed;
        const char* answer;
        State state;
    };

    class PortalRefusedTokenTest : public PortalKeptConsentTest, public ::testing::WithParamInterface<RefusedToken> { };

    TEST_P(PortalRefusedTokenTest, AsksOnceAndNeverInALoop)
    {
        const auto& refused = GetParam();
        if (refused.malformed) {
            m_store.setValue(sessionKey, "kept-by-an-older-build");
        } else {
            startSession(&m_store).reset();
            ASSERT_EQ(m_portal.call("Forget").type(), QDBusMessage::ReplyMessage);
        }
        const auto asked = m_portal.asks();
        m_portal.call("SetAnswer", { QString::fromUtf8(refused.answer) });

        auto session = startSession(&m_store);
        EXPECT_EQ(session->snapshot().state, refused.state) << session->whyNot();
        drainEvents();
        EXPECT_EQ(m_portal.asks(), asked + 1);
        if (refused.state == State::started) {
            ASSERT_FALSE(kept(sessionKey).empty());
            EXPECT_EQ(m_portal.tokens(), QStringList { QString::fromStdString(kept(sessionKey)) });
            session.reset();
            EXPECT_EQ(startSession(&m_store)->snapshot().state, State::started);
            EXPECT_EQ(m_portal.asks(), asked + 1) << "asked again at the start after";
            return;
        }
        EXPECT_EQ(kept(sessionKey), "") << "a token that restored nothing is kept";
        EXPECT_NE(session->whyNot().find("did not allow remote control"), std::string::npos) << session->whyNot();
        // Refused, a phone within the minute is not asked about; one after it is, once.
        m_now += 59s;
        session->request();
        drainEvents();
        EXPECT_EQ(m_portal.asks(), asked + 1);
        m_now += 2s;
        m_portal.call("SetAnswer", { QStringLiteral("allow") });
        session->request();
        ASSERT_TRUE(waitUntil([&] { return session->snapshot().state == State::started; })) << session->whyNot();
        EXPECT_EQ(m_portal.asks(), asked + 2);
        EXPECT_FALSE(kept(sessionKey).empty());
    }

    INSTANTIATE_TEST_SUITE_P(Tokens, PortalRefusedTokenTest,
        ::testing::Values(RefusedToken { "RevokedThenAllowed", false, "allow", State::started },
            RefusedToken { "RevokedThenRefused", false, "refuse", State::refused },
            RefusedToken { "RevokedThenScreenOnly", false, "screen", State::refused },
            RefusedToken { "MalformedThenAllowed", true, "allow", State::started }),
        [](const auto& test) { return std::string(test.param.name); });

    TEST_F(PortalKeptConsentTest, WithTheDialogAtEveryStartNoTokenIsAskedForOrKept)
    {
        for (int start = 1; start <= 2; ++start) {
            auto session = startSession(nullptr);
            EXPECT_EQ(session->snapshot().state, State::started) << session->whyNot();
            EXPECT_EQ(m_portal.asks(), unsigned(start));
        }
        EXPECT_TRUE(m_portal.tokens().isEmpty()) << "the portal was asked to keep the consent";

        m_store.setValue(sessionKey, "a token kept before");
        m_store.setValue(castKey, "a token kept before");
        PortalSession::forgetConsent(m_store);
        PortalScreenCast::forgetConsent(m_store);
        EXPECT_TRUE(m_store.values.empty());
        EXPECT_NE(PortalSession(m_portal.bus(), nullptr).whyNot().find("asked at every start"), std::string::npos);
    }

    TEST_F(PortalKeptConsentTest, TheScreenCastAloneIsAskedAtTheFirstPeekOnceAcrossStarts)
    {
        {
            auto cast = PortalScreenCast::make(m_portal.bus(), &m_store);
            EXPECT_EQ(cast->version(), 4u);
            drainEvents();
            EXPECT_EQ(m_portal.asks(), 0u) << "asked before any peek";
            EXPECT_EQ(cast->state(), PortalScreenCast::State::idle);

            auto target = peek(cast);
            ASSERT_TRUE(target) << target.error();
            struct stat remote { };
            ASSERT_EQ(fstat(target->remote.get(), &remote), 0);
            EXPECT_TRUE(S_ISSOCK(remote.st_mode));
            EXPECT_EQ(target->node, 42u);
            EXPECT_EQ(target->area.width, 1280);
            EXPECT_EQ(target->area.height, 720);
            EXPECT_EQ(m_portal.asks(), 1u);
            // A second peek of the same start finds the session open.
            EXPECT_TRUE(peek(cast));
            EXPECT_EQ(m_portal.asks(), 1u);
        }
        // Its token is its own: the remote desktop session's key stays as it was.
        ASSERT_FALSE(kept(castKey).empty());
        EXPECT_EQ(kept(sessionKey), "");
        const auto firstToken = kept(castKey);

        auto next = PortalScreenCast::make(m_portal.bus(), &m_store);
        EXPECT_TRUE(peek(next));
        EXPECT_EQ(m_portal.asks(), 1u) << "asked again at the next start";
        EXPECT_NE(kept(castKey), firstToken);
    }

    TEST_F(PortalKeptConsentTest, AScreenCastRefusedLeavesThePeekWithoutAPictureAndItsReason)
    {
        m_portal.call("SetAnswer", { QStringLiteral("refuse") });
        auto cast = PortalScreenCast::make(m_portal.bus(), &m_store);
        auto target = peek(cast);
        ASSERT_FALSE(target);
        EXPECT_NE(target.error().find("did not allow sharing the screen"), std::string::npos) << target.error();
        EXPECT_EQ(kept(castKey), "");
        // The next peek within the minute asks nothing.
        EXPECT_FALSE(peek(cast));
        EXPECT_EQ(m_portal.asks(), 1u);
    }

    TEST_F(PortalKeptConsentTest, TheClipboardGoesBothWays)
    {
        auto session = std::make_shared<PortalSession>(m_portal.bus(), &m_store);
        session->setClipboardWanted(true);
        PortalClipboard clipboard(session);
        EXPECT_NE(clipboard.whyUnavailable().find("does not run"), std::string::npos) << clipboard.whyUnavailable();
        session->request();
        ASSERT_TRUE(waitUntil([&] { return session->snapshot().state == State::started; })) << session->whyNot();
        ASSERT_TRUE(session->snapshot().clipboard);
        EXPECT_EQ(clipboard.whyUnavailable(), "");

        // The phone's text, pasted by a program of the desktop.
        const std::string sent = "Grüße ✓ from the phone";
        clipboard.setText(sent);
        auto pasted = m_portal.callLater("Paste", { QStringLiteral("text/plain;charset=utf-8") });
        ASSERT_TRUE(waitUntil([&] { return pasted.isFinished(); }));
        QDBusPendingReply<QString> reply = pasted;
        ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
        EXPECT_EQ(reply.value().toStdString(), sent);
        EXPECT_EQ(clipboard.text(), sent);

        // A program of the desktop copies: its text is read.
        const std::string copied = "copied on the desktop\nline two";
        m_portal.call("Copy", { QString::fromStdString(copied) });
        EXPECT_TRUE(waitUntil([&] { return clipboard.text() == copied; })) << clipboard.text();
    }

    TEST_F(PortalKeptConsentTest, AClipboardNotAskedForIsNotLent)
    {
        auto session = std::make_shared<PortalSession>(m_portal.bus(), &m_store);
        PortalClipboard clipboard(session);
        session->request();
        ASSERT_TRUE(waitUntil([&] { return session->snapshot().state == State::started; })) << session->whyNot();
        EXPECT_FALSE(session->snapshot().clipboard);
        EXPECT_NE(clipboard.whyUnavailable().find("did not lend"), std::string::npos) << clipboard.whyUnavailable();
        EXPECT_EQ(clipboard.text(), "");
    }

} // namespace
} // namespace tessil
