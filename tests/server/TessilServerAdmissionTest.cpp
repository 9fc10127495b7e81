// SPDX-License-Identifier: GPL-3.0-or-later
// What a stranger on the network can do before it is admitted: hold connections, stall handshakes, burn the
// handshake limits, keep the question to the user busy, park unfinished frames. Each test plays it from several
// loopback addresses (all of 127/8 reaches the server) and checks that paired and new phones still get in.
#include "ServerFixture.h"

#include "server/PhoneTexts.h"

#include <QString>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    const std::string cancelledText(phoneText::pairingCancelled);

    QHostAddress neighbour(int n)
    {
        return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
    }

    class Admission : public ServerFixture {
    protected:
        // A paired phone back from an address, admitted by its first message.
        std::unique_ptr<TestPhone> reconnectFrom(
            const TestPhone& paired, const QHostAddress& from, const Message& first = msg::Ready {})
        {
            auto phone = std::make_unique<TestPhone>(TestPhone::again(paired));
            EXPECT_TRUE(phone->connect(server->port(), from));
            phone->sendHello();
            EXPECT_TRUE(phone->awaitServerHello());
            if (!phone->serverHello)
                return phone;
            phone->sendReveal(true);
            EXPECT_TRUE(phone->await<msg::Welcome>());
            phone->send(first);
            EXPECT_TRUE(phone->await<msg::Apps>());
            return phone;
        }

        // A paired phone that has left again.
        std::unique_ptr<TestPhone> pairAndLeave(std::string id = "phone-1")
        {
            auto paired = pair(std::move(id));
            paired->disconnect();
            EXPECT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
            return paired;
        }

        // A stranger that claims a paired phone's id and then, welcomed (though it cannot read welcome without the
        // phone's key), sends all of a frame of the largest size but its last byte.
        std::unique_ptr<TestPhone> parkHalfFrame(const TestPhone& paired, const QHostAddress& from)
        {
            auto stranger = std::make_unique<TestPhone>(paired.deviceID, paired.deviceName);
            stranger->longTerm = SymmetricKey::fromBytes(Bytes(SymmetricKey::size, 7));
            EXPECT_TRUE(stranger->connect(server->port(), from));
            stranger->sendHello();
            EXPECT_TRUE(stranger->awaitServerHello());
            stranger->sendReveal(true);
            Bytes frame(4 + Session::maxFrame - 1, 0x5a);
            frame[0] = 0x00;
            frame[1] = 0x08;
            frame[2] = 0x00;
            frame[3] = 0x00;
            stranger->sendRaw(frame);
            return stranger;
        }
    };

    TEST_F(Admission, IdleConnectionsOverTheCapsCloseTheOldestAndPhonesStillGetIn)
    {
        admission.total = 8;
        admission.perSource = 3;
        startServer();
        auto paired = pairAndLeave();

        // Four sources, three each: within each source's cap, over the cap in all.
        std::vector<std::unique_ptr<TestPhone>> idle;
        for (int n = 0; n < 12; ++n)
            idle.push_back(connect("idle", "Idle", neighbour(2 + n / 3)));
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(idle[n]->awaitClosed()) << "the oldest go first: " << n;
        drainEvents();
        for (int n = 4; n < 12; ++n)
            EXPECT_FALSE(idle[n]->closed) << n;
        EXPECT_EQ(server->unprovenConnections(), 8u);

        // One source over its own cap loses its own oldest.
        auto extra = connect("idle", "Idle", neighbour(5));
        EXPECT_TRUE(idle[9]->awaitClosed());
        drainEvents();
        EXPECT_FALSE(idle[10]->closed);
        EXPECT_FALSE(idle[4]->closed);

        auto back = reconnectFrom(*paired, QHostAddress::LocalHost);
        EXPECT_FALSE(back->closed);
        auto fresh = pair("phone-2", "Second");
        EXPECT_FALSE(fresh->closed);
        EXPECT_EQ(server->connectedDevices().size(), 2u);
        EXPECT_LE(server->unprovenConnections(), 8u);
    }

    TEST_F(Admission, SparesDescriptorsByClosingTheOldestUnproven)
    {
        std::size_t free = 100;
        freeDescriptors = [&] { return std::optional(free); };
        admission.spareDescriptors = 10;
        startServer();
        auto first = connect("idle", "Idle", neighbour(2));
        auto second = connect("idle", "Idle", neighbour(3));
        free = 8;
        auto third = connect("idle", "Idle", neighbour(4));
        EXPECT_TRUE(first->awaitClosed());
        EXPECT_TRUE(second->awaitClosed());
        drainEvents();
        EXPECT_FALSE(third->closed);
    }

    TEST_F(Admission, DeadlineClosesWhatStallsBeforeAdmissionButNotTheQuestion)
    {
        admission.deadline = 200ms;
        startServer();
        auto paired = pairAndLeave();

        struct Stall {
            const char* name;
            std::function<void(TestPhone&)> act;
        };
        const Stall stalls[] = {
            { "silent", [](TestPhone&) {} },
            { "half a hello", [](TestPhone& phone) { phone.sendRaw(toBytes(R"({"hello":{"version":3,)")); } },
            { "after serverHello",
                [](TestPhone& phone) {
                    phone.sendHello();
                    ASSERT_TRUE(phone.awaitServerHello());
                } },
            { "welcomed, no frame",
                [](TestPhone& phone) {
                    phone.sendHello();
                    ASSERT_TRUE(phone.awaitServerHello());
                    phone.sendReveal(true);
                    ASSERT_TRUE(phone.await<msg::Welcome>());
                } },
            { "welcomed, half a frame",
                [](TestPhone& phone) {
                    phone.sendHello();
                    ASSERT_TRUE(phone.awaitServerHello());
                    phone.sendReveal(true);
                    ASSERT_TRUE(phone.await<msg::Welcome>());
                    phone.sendRaw(ByteView(phone.seal(msg::Ready {})).first(20));
                } },
        };
        for (const auto& stall : stalls) {
            SCOPED_TRACE(stall.name);
            auto phone = std::make_unique<TestPhone>(TestPhone::again(*paired));
            ASSERT_TRUE(phone->connect(server->port()));
            stall.act(*phone);
            EXPECT_TRUE(phone->awaitClosed());
            EXPECT_TRUE(server->connectedDevices().empty());
        }

        // The phone the user is asked about waits for the answer, however long the deadline.
        auto asked = connect("phone-2", "Asked");
        handshake(*asked, false);
        ASSERT_TRUE(asked->await<msg::PairingPending>());
        EXPECT_FALSE(waitUntil([&] { return asked->closed; }, 600ms));
        panel.pair();
        EXPECT_TRUE(asked->await<msg::Apps>());
        EXPECT_FALSE(waitUntil([&] { return asked->closed; }, 400ms)) << "admitted phones have no deadline";
    }

    TEST_F(Admission, HelloFloodsFromManyAddressesNeverKeepAPairedPhoneOut)
    {
        auto paired = pairAndLeave();
        auto helloThenClose = [&](const QHostAddress& from) {
            auto phone = connect("stranger", "Stranger", from);
            phone->sendHello();
            const bool answered = phone->awaitServerHello();
            phone->disconnect();
            return answered;
        };
        // Thirteen addresses, each up to its own limit: together past the limit on pairings in all.
        int answered = 0;
        for (int source = 2; source < 15; ++source) {
            for (int count = 0; count < 6; ++count)
                answered += helloThenClose(neighbour(source));
        }
        EXPECT_EQ(answered, 60);
        EXPECT_FALSE(helloThenClose(neighbour(20))) << "pairings stay limited";

        for (int count = 0; count < 12; ++count) {
            auto back = reconnectFrom(*paired, QHostAddress::LocalHost);
            ASSERT_FALSE(back->closed) << count;
            back->disconnect();
        }
        auto fromFloodedSource = reconnectFrom(*paired, neighbour(2));
        EXPECT_FALSE(fromFloodedSource->closed) << "a source's pairings do not count against its reconnections";
    }

    TEST_F(Admission, KnownPhonesLeavingBeforeTheirFirstFrameUseTheirOwnBudget)
    {
        auto paired = pairAndLeave();
        auto wokenBriefly = [&] {
            auto phone = std::make_unique<TestPhone>(TestPhone::again(*paired));
            EXPECT_TRUE(phone->connect(server->port()));
            phone->sendHello();
            const bool answered = phone->awaitServerHello();
            phone->disconnect();
            return answered;
        };
        for (int count = 0; count < 10; ++count)
            ASSERT_TRUE(wokenBriefly()) << count;
        EXPECT_FALSE(wokenBriefly()) << "reconnections that never prove their key are limited per source";

        // The source's pairings are untouched.
        auto fresh = pair("phone-2", "Second");
        EXPECT_FALSE(fresh->closed);
        now += 60s;
        EXPECT_TRUE(wokenBriefly());
    }

    TEST_F(Admission, AKnownPhoneThatLostItsKeyCountsAsAPairing)
    {
        auto paired = pairAndLeave();
        // Five pairings of this source used up: the known phone that reveals no key would be asked about, and is
        // refused like any pairing.
        for (int count = 0; count < 5; ++count) {
            auto phone = connect("stranger", "Stranger");
            phone->sendHello();
            ASSERT_TRUE(phone->awaitServerHello());
            phone->disconnect();
        }
        auto lost = std::make_unique<TestPhone>(TestPhone::again(*paired));
        ASSERT_TRUE(lost->connect(server->port()));
        lost->sendHello();
        ASSERT_TRUE(lost->awaitServerHello());
        EXPECT_TRUE(lost->serverHello->known);
        lost->sendReveal(false);
        ASSERT_TRUE(lost->awaitClosed());
        EXPECT_TRUE(lost->messages.empty());
        EXPECT_EQ(panel.requests.size(), 1u);

        auto back = reconnectFrom(*paired, QHostAddress::LocalHost);
        EXPECT_FALSE(back->closed);
    }

    TEST_F(Admission, AStrangerWhoseQuestionWentUnansweredWaitsItsTurn)
    {
        auto strangerAsks = [&] {
            auto stranger = connect("stranger", "Stranger", neighbour(2));
            handshake(*stranger, false);
            return stranger;
        };
        auto refused = [&](TestPhone& stranger) {
            return stranger.awaitClosed()
                && stranger.messages == std::vector<Message> { msg::Denied { .reason = cancelledText } };
        };

        auto first = strangerAsks();
        ASSERT_TRUE(first->await<msg::PairingPending>());
        panel.cancel();
        ASSERT_TRUE(first->awaitClosed());

        auto again = strangerAsks();
        EXPECT_TRUE(refused(*again)) << "right after its cancel";
        EXPECT_EQ(panel.requests.size(), 1u);
        auto real = pair("phone-real", "Real");
        EXPECT_FALSE(real->closed) << "another phone gets the question";
        EXPECT_EQ(panel.requests.size(), 2u);

        // The wait is 15 s; the phone leaving while asked counts as unanswered, and the next wait is twice as long.
        now += 15s;
        auto third = strangerAsks();
        ASSERT_TRUE(third->await<msg::PairingPending>());
        third->disconnect();
        ASSERT_TRUE(waitUntil([&] { return !panel.asking(); }));
        now += 15s;
        auto fourth = strangerAsks();
        EXPECT_TRUE(refused(*fourth));
        now += 15s;
        auto fifth = strangerAsks();
        EXPECT_TRUE(fifth->await<msg::PairingPending>());
        EXPECT_EQ(panel.requests.size(), 4u);
    }

    TEST_F(Admission, ParkedHalfFramesAreBoundedInAllAndALargeFirstFrameStillAdmits)
    {
        admission.heldBytes = 1'200'000;
        startServer();
        auto paired = pairAndLeave();
        const std::size_t parked = 4 + Session::maxFrame - 1;

        auto older = parkHalfFrame(*paired, neighbour(2));
        ASSERT_TRUE(waitUntil([&] { return server->unprovenBytes() == parked; }));
        auto newer = parkHalfFrame(*paired, neighbour(3));
        ASSERT_TRUE(waitUntil([&] { return server->unprovenBytes() == 2 * parked; }));

        // A real phone's first frame of 200 KB takes the total past the bound: the oldest parked one goes.
        const std::string text(200'000, 'x');
        auto phone
            = reconnectFrom(*paired, QHostAddress::LocalHost, msg::ClipboardSet { .text = text, .paste = false });
        EXPECT_FALSE(phone->closed);
        EXPECT_TRUE(older->awaitClosed());
        EXPECT_FALSE(newer->closed);
        EXPECT_EQ(clipboard.text(), text.substr(0, 50000));
        EXPECT_EQ(server->unprovenBytes(), parked);

        // Strangers alone: the third parked frame closes the oldest again.
        auto third = parkHalfFrame(*paired, neighbour(4));
        ASSERT_TRUE(waitUntil([&] { return server->unprovenBytes() == 2 * parked; }));
        auto fourth = parkHalfFrame(*paired, neighbour(5));
        ASSERT_TRUE(newer->awaitClosed());
        ASSERT_TRUE(waitUntil([&] { return server->unprovenBytes() == 2 * parked; }));
        EXPECT_FALSE(third->closed);
        EXPECT_FALSE(fourth->closed);
        EXPECT_TRUE(phone->roundTrip()) << "the admitted phone is served throughout";
    }

} // namespace
} // namespace tessil
