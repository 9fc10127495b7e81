// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/EventLines.h"

#include "ServerFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace tessil {
namespace {

    // The lines of a server over fakes, as the service's journal would get them.
    class EventLinesTest : public ServerFixture {
    protected:
        // The base set-up goes first because startLines() dereferences server.
        void SetUp() override
        {
            ServerFixture::SetUp();
            startLines();
        }

        // Kept apart from SetUp() so that a test can drop the lines and begin again on the same
        // server, with events and problems left as they were.
        void startLines()
        {
            lines = std::make_unique<EventLines>(
                *server, [] { return std::string("the input backend is gone"); },
                EventLines::Output {
                    .event = [this](const std::string& line) { events.push_back(line); },
                    .problem = [this](const std::string& line) { problems.push_back(line); },
                });
        }

        // The round trip comes before finishStart() so that the server has handled the request by
        // the time the fake screen reports its start. A failed ASSERT here leaves only this
        // helper, and the calling test goes on.
        void peek(TestPhone& phone)
        {
            phone.send(msg::Peek { .on = true, .maxWidth = 1280 });
            ASSERT_TRUE(phone.roundTrip());
            screen.finishStart(StreamStart::started);
            drainEvents();
        }

        using Lines = std::vector<std::string>;
        std::unique_ptr<EventLines> lines;
        Lines events;
        Lines problems;
    };

    TEST_F(EventLinesTest, APhonePairedConnectedGoneAndForgotten)
    {
        // Only the escape byte is dropped from the name. The rest of the sequence, “[31m”, stays
        // as ordinary text.
        auto phone = pair("phone-1", "Kitchen\x1b[31m Phone");
        EXPECT_EQ(events, (Lines { "Paired with “Kitchen[31m Phone”.", "“Kitchen[31m Phone” connected." }))
            << "names are quoted and lose what a terminal would obey";

        phone->disconnect();
        // The server learns of the disconnect in its own time. Reconnecting before the list is
        // empty could mix up the order of the lines expected below.
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        auto back = reconnect(*phone);
        // Forgetting a connected phone also ends its connection, so “Forgot” comes first and
        // “disconnected” follows, still with the name.
        ASSERT_TRUE(server->forget("phone-1"));
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        EXPECT_EQ(events,
            (Lines { "Paired with “Kitchen[31m Phone”.", "“Kitchen[31m Phone” connected.",
                "“Kitchen[31m Phone” disconnected.", "“Kitchen[31m Phone” connected.", "Forgot “Kitchen[31m Phone”.",
                "“Kitchen[31m Phone” disconnected." }));
        EXPECT_EQ(problems, Lines {});
    }

    // Phones are told apart by name only as often as each name is connected.
    TEST_F(EventLinesTest, TwoPhonesOfOneNameLeaveOneAtATime)
    {
        auto first = pair("phone-1", "Phone");
        auto second = pair("phone-2", "Phone");
        // Drops the lines from pairing, so that only the departures are compared.
        events.clear();
        first->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().size() == 1; }));
        // The other “Phone” is still connected here. Comparing plain sets of names would see no
        // change and tell nothing.
        EXPECT_EQ(events, Lines { "“Phone” disconnected." });
        second->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        EXPECT_EQ(events, (Lines { "“Phone” disconnected.", "“Phone” disconnected." }));
    }

    // A second phone's peek ends the first one's, and the stop is told before the new start.
    TEST_F(EventLinesTest, APeekStartsStopsAndIsTakenOver)
    {
        auto first = pair("phone-1", "First");
        auto second = pair("phone-2", "Second");
        events.clear();
        peek(*first);
        peek(*second);
        // The first phone has already lost the screen to the second, so its own request to stop
        // adds no further line.
        first->send(msg::Peek { .on = false, .maxWidth = 0 });
        second->send(msg::Peek { .on = false, .maxWidth = 0 });
        // Waits until the server has handled the second phone's stop, which gives the last
        // expected line.
        ASSERT_TRUE(second->roundTrip());
        EXPECT_EQ(events,
            (Lines { "“First” started watching the screen.", "“First” stopped watching the screen.",
                "“Second” started watching the screen.", "“Second” stopped watching the screen." }));
    }

    // Input that stops working is a problem, with the reason; working again is an event.
    TEST_F(EventLinesTest, InputLostAndBack)
    {
        // Changing the fake's value tells the server nothing by itself, so each change is waited
        // for before the next one.
        trust.value = false;
        ASSERT_TRUE(waitUntil([&] { return !server->trusted(); }));
        trust.value = true;
        ASSERT_TRUE(waitUntil([&] { return server->trusted(); }));
        EXPECT_EQ(problems, Lines { "unavailable: the input backend is gone" });
        EXPECT_EQ(events, Lines { "Input to this desktop works again." });
    }

    // What was so before the lines began is not told, and nothing is told once they are gone.
    TEST_F(EventLinesTest, OnlyChangesWhileTheLinesLast)
    {
        lines.reset();
        auto phone = pair();
        // The phone is already connected when the new lines begin, and the round trip gives a late
        // line the chance to show up.
        startLines();
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(events, Lines {});
        lines.reset();
        phone->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        EXPECT_EQ(events, Lines {});
    }

} // namespace
} // namespace tessil
