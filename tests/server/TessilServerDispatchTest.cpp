// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerFixture.h"

#include "core/wire/Text.h"
#include "server/PhoneTexts.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime reports the heap in use; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    const std::string noPermission(phoneText::peekNoPermission);
    // Shared by two failures: no display to capture, and a start that failed for another reason.
    const std::string couldNotShare(phoneText::peekFailed);

    // One phone paired and admitted; what pairing recorded is forgotten.
    class Dispatch : public ServerFixture {
    protected:
        void SetUp() override
        {
            ServerFixture::SetUp();
            phone = pair();
            // Tests below expect an empty list to mean that their own messages caused no key map
            // to be recorded.
            input.keyMaps.clear();
        }

        // Sends the message and waits until the computer has handled it.
        void carryOut(TestPhone& sender, const Message& message)
        {
            // Messages of one connection are handled in order, so the round trip's answer shows
            // that the one before it was carried out. That answer is a msg::Clipboard, which tests
            // counting messages must allow for. The assertion leaves only this helper; the test
            // itself goes on after a failure.
            sender.send(message);
            ASSERT_TRUE(sender.roundTrip());
        }

        // As the capture thread would hand over a packet.
        void packetFromAnotherThread(Bytes bytes)
        {
            // Joined before returning, so the captured bytes outlive the thread. The packet has
            // been handed over by then but not necessarily delivered, which is why callers wait
            // for its arrival or its completion.
            std::thread([&] { screen.packet(std::move(bytes)); }).join();
        }

        // Waits until each packet handed over has been completed at least once. A packet completed
        // twice passes here too, so a test that cares compares dones() with ones after draining
        // the events.
        bool allDone(std::size_t packets)
        {
            return waitUntil([&] {
                auto dones = screen.dones();
                return dones.size() == packets && std::all_of(dones.begin(), dones.end(), [](int n) { return n > 0; });
            });
        }

        std::unique_ptr<TestPhone> phone;
    };

    TEST_F(Dispatch, InputGoesToTheInputQueueInOrder)
    {
        const std::vector<Message> inputs = {
            msg::Move { .dx = 1.5, .dy = -2 },
            msg::Click { .button = MouseButton::right, .count = 2 },
            msg::ButtonDown { .value = MouseButton::left },
            msg::ButtonUp { .value = MouseButton::left },
            msg::Scroll { .dx = 0, .dy = 12 },
            msg::Text { .value = "héllo" },
            msg::Key { .value = SpecialKey::escape },
            msg::Media { .value = MediaKey::mute },
            msg::Shortcut { .key = KeyStroke::character("c"), .mods = { Modifier::command } },
            msg::Action { .value = SystemAction::lockScreen },
        };
        // Sent without waiting in between, so the comparison below checks the order as well as the
        // content.
        for (const auto& message : inputs)
            phone->send(message);
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(input.handled, inputs);
        // A shortcut the phone asks for goes through the queue like other input. The separate list
        // is for those the server presses itself, such as the one for a paste.
        EXPECT_TRUE(input.shortcuts.empty());
    }

    TEST_F(Dispatch, EveryOtherCaseReachesItsPlace)
    {
        apps.icons["org.example.Editor"] = Bytes { 0x89, 'P', 'N', 'G' };
        // Each "é" is two bytes in UTF-8, so the text has 60,000 characters in 120,000 bytes. A
        // limit of 50,000 counted in bytes would keep just 25,000 of them and be noticed.
        const std::string sixtyThousand = [] {
            std::string text;
            for (int i = 0; i < 60000; ++i)
                text += "é";
            return text;
        }();

        // A message and what must be true once it has been carried out.
        struct Case {
            Message message;
            std::function<void()> check;
        };
        // The cases run in this order on one phone and one set of fakes, and some checks rest on
        // it: the icon count is still 1 after the request without an icon, no shortcut exists
        // until the paste, and the peek is on before it is turned off. A new case has to keep
        // these counts valid.
        const Case cases[] = {
            { msg::Activate { .appID = "org.example.Files" },
                [&] { EXPECT_EQ(apps.activated, std::vector<std::string> { "org.example.Files" }); } },
            { msg::IconRequest { .appID = "org.example.Editor" },
                [&] {
                    // The extra parentheses keep the commas inside the braces from splitting the
                    // macro's arguments.
                    EXPECT_EQ(phone->received<msg::Icon>(),
                        (std::vector { msg::Icon { .appID = "org.example.Editor", .png = { 0x89, 'P', 'N', 'G' } } }));
                } },
            { msg::IconRequest { .appID = "org.example.NotRunning" },
                [&] { EXPECT_EQ(phone->received<msg::Icon>().size(), 1u) << "no reply without an icon"; } },
            { msg::ClipboardSet { .text = sixtyThousand, .paste = false },
                [&] {
                    EXPECT_EQ(characterCount(clipboard.held), 50000u);
                    EXPECT_EQ(clipboard.held, firstCharacters(sixtyThousand, 50000));
                    EXPECT_TRUE(input.shortcuts.empty());
                } },
            { msg::ClipboardSet { .text = "pasted", .paste = true },
                [&] {
                    EXPECT_EQ(clipboard.held, "pasted");
                    // Exactly one shortcut, and it comes from the server: the message carries just
                    // the text and the wish to paste it.
                    EXPECT_EQ(input.shortcuts,
                        (std::vector {
                            FakeInputQueue::Shortcut { KeyStroke::character("v"), { Modifier::command }, 80ms } }));
                } },
            { msg::NowPlayingWatch { .value = true }, [&] { EXPECT_TRUE(nowPlaying.running); } },
            { msg::Seek { .value = 42.5 }, [&] { EXPECT_EQ(nowPlaying.seeks, std::vector { 42.5 }); } },
            { msg::PeekKeyframe {}, [&] { EXPECT_EQ(screen.keyframes, 1); } },
            { msg::Peek { .on = true, .maxWidth = 1280 }, [&] { EXPECT_EQ(screen.widths, std::vector { 1280 }); } },
            { msg::Peek { .on = false, .maxWidth = 0 }, [&] { EXPECT_EQ(screen.stops, 1); } },
            { msg::Ready {}, [] {} },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(std::string(caseName(tested.message)));
            carryOut(*phone, tested.message);
            tested.check();
        }

        // The same limit in the other direction: text already on the computer's clipboard is cut
        // to 50,000 characters when it is sent to the phone, and the round trip's answer carries
        // it.
        clipboard.held = sixtyThousand;
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, firstCharacters(sixtyThousand, 50000));
        EXPECT_TRUE(input.handled.empty());
        EXPECT_TRUE(input.keyMaps.empty());
    }

    TEST_F(Dispatch, CasesOnlyTheComputerSendsAreIgnored)
    {
        const std::vector<Message> ignored = {
            msg::PairingPending {},
            msg::Welcome { .macName = "x", .udpPort = 1, .udpSID = 2 },
            msg::Denied { .reason = "r" },
            msg::Status { .accessibility = false },
            msg::Apps { .value = {} },
            msg::Icon { .appID = "a", .png = { 1 } },
            msg::PeekError { .value = "e" },
            msg::Clipboard { .value = "c" },
            msg::NowPlaying { .value = std::nullopt },
            msg::NowPlayingArt { .key = "k", .jpeg = { 1 } },
            msg::HostInfo { .mac = "m", .ipv4 = {} },
        };
        // Admission has already put messages in the list, so the check below is made against this
        // count.
        const auto before = phone->messages.size();
        for (const auto& message : ignored)
            phone->send(message);
        ASSERT_TRUE(phone->roundTrip());
        // The answer also shows that the connection still works after eleven messages that make no
        // sense from a phone: they bring neither a reply nor a close.
        EXPECT_EQ(phone->messages.size(), before + 1) << "only the round trip's answer";
        EXPECT_FALSE(phone->closed);
        EXPECT_TRUE(input.handled.empty());
        EXPECT_EQ(clipboard.sets, 0);
        EXPECT_TRUE(screen.widths.empty());
        EXPECT_EQ(nowPlaying.starts + nowPlaying.stops, 0);
    }

    TEST_F(Dispatch, FirstMessageOfAKnownPhoneIsCarriedOutAfterItsAdmission)
    {
        // The device is known from the pairing in SetUp. Its first connection ends here, and the
        // same identity comes back on a new one.
        phone->disconnect();
        auto known = std::make_unique<TestPhone>(TestPhone::again(*phone));
        ASSERT_TRUE(known->connect(server->port()));
        handshake(*known, true);
        ASSERT_TRUE(known->await<msg::Welcome>());
        // Sent right after welcome, before the phone has seen apps, so the request itself is what
        // completes the admission.
        known->send(msg::Peek { .on = true, .maxWidth = 1000 });
        ASSERT_TRUE(known->await<msg::Apps>());
        ASSERT_TRUE(waitUntil([&] { return !screen.widths.empty(); }));
        // A start that fails produces a reply, which makes the moment the request was carried out
        // visible in the order of messages below.
        screen.finishStart(StreamStart::noDisplay);
        ASSERT_TRUE(known->await<msg::PeekError>());
        // peekError comes last: the message that admits the phone is not lost, and its effect does
        // not get ahead of what the admission sends.
        EXPECT_EQ(
            known->caseNames(), (std::vector<std::string> { "welcome", "status", "hostInfo", "apps", "peekError" }));
    }

    TEST_F(Dispatch, PeekWidthIsClampedTo640Through3840)
    {
        // Values below 640, the negative one included, become 640 and 5000 becomes 3840; both
        // limits themselves pass unchanged.
        for (std::int64_t width : { -1, 100, 640, 1280, 3840, 5000 }) {
            carryOut(*phone, msg::Peek { .on = true, .maxWidth = width });
            // Each start is answered before the next request. Left open, the later requests would
            // be merged into one and most widths would never be seen.
            screen.finishStart(StreamStart::started);
        }
        drainEvents();
        EXPECT_EQ(screen.widths, (std::vector { 640, 640, 640, 1280, 3840, 3840 }));
    }

    TEST_F(Dispatch, PeekThatCannotStartTellsWhy)
    {
        const std::pair<StreamStart, std::string> failures[] = {
            { StreamStart::noPermission, noPermission },
            { StreamStart::noDisplay, couldNotShare },
            { StreamStart::failed, couldNotShare },
        };
        // await counts the messages received since the phone connected, so the number to wait for
        // grows with each failure.
        std::size_t errors = 0;
        for (const auto& [result, text] : failures) {
            SCOPED_TRACE(text);
            carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
            screen.finishStart(result);
            ASSERT_TRUE(phone->await<msg::PeekError>(++errors));
            EXPECT_EQ(phone->received<msg::PeekError>().back().value, text);
            // No longer the viewer: its stop stops nothing.
            carryOut(*phone, msg::Peek { .on = false, .maxWidth = 0 });
            EXPECT_EQ(screen.stops, 0);
        }
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        ASSERT_TRUE(phone->roundTrip());
        // A start that succeeds is not reported to the phone, so the count stays at the three
        // failures.
        EXPECT_EQ(phone->received<msg::PeekError>().size(), errors);
    }

    TEST_F(Dispatch, ThePeekingDeviceIsAnnouncedOnceItsStreamStartsAndUntilItEnds)
    {
        // Reads the device at the moment of each signal, so the list shows both how often a change
        // was announced and what a listener would have seen then.
        std::vector<std::optional<std::string>> seen;
        QObject::connect(server.get(), &TessilServer::peekingDeviceChanged, server.get(),
            [&] { seen.push_back(server->peekingDevice()); });
        auto second = pair("phone-2", "Second");
        using Seen = std::vector<std::optional<std::string>>;

        // Not before the stream runs, and not at all when it cannot start.
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        EXPECT_EQ(seen, Seen {});
        screen.finishStart(StreamStart::failed);
        ASSERT_TRUE(phone->await<msg::PeekError>());
        EXPECT_EQ(seen, Seen {});

        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        // The name appears here, after the start has succeeded, not when the phone asks.
        screen.finishStart(StreamStart::started);
        drainEvents();
        EXPECT_EQ(seen, Seen { "Test Phone" });
        // Taken over, stopped, then started again and ended by the viewer leaving or by the capture itself.
        carryOut(*second, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        drainEvents();
        carryOut(*second, msg::Peek { .on = false, .maxWidth = 0 });
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        drainEvents();
        screen.stopByItself();
        ASSERT_TRUE(phone->await<msg::PeekError>(2));
        carryOut(*second, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        drainEvents();
        second->disconnect();
        ASSERT_TRUE(waitUntil([&] { return !server->peekingDevice(); }));
        // The take-over goes straight from the first name to the second with no empty value
        // between them. Each empty value has its own cause: the viewer's stop, the capture's own
        // end, and the viewer's disconnect.
        EXPECT_EQ(
            seen, (Seen { "Test Phone", "Second", std::nullopt, "Test Phone", std::nullopt, "Second", std::nullopt }));
    }

    TEST_F(Dispatch, OneViewerAtATimeAndEveryPacketIsDoneOnce)
    {
        auto second = pair("phone-2", "Second");
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        // The fake screen answers a start only when told to. Until then the server treats it as
        // under way and gives out no packets.
        screen.finishStart(StreamStart::started);
        packetFromAnotherThread({ 1, 'a' });
        ASSERT_TRUE(waitUntil([&] { return phone->packets.size() == 1; }));

        // The second phone takes the peek over; the first is told, and gets no more packets.
        carryOut(*second, msg::Peek { .on = true, .maxWidth = 1280 });
        ASSERT_TRUE(phone->await<msg::PeekError>());
        EXPECT_EQ(phone->received<msg::PeekError>().back().value, phoneText::peekStopped);
        screen.finishStart(StreamStart::started);
        packetFromAnotherThread({ 1, 'b' });
        // The packet was handed over after the take-over had been answered, so it must reach the
        // new viewer alone; the first phone's count is checked below.
        ASSERT_TRUE(waitUntil([&] { return second->packets.size() == 1; }));
        EXPECT_EQ(second->packets[0], (Bytes { 1, 'b' }));
        // A late stop from the phone that lost the peek must not end the stream of the one now
        // watching.
        carryOut(*phone, msg::Peek { .on = false, .maxWidth = 0 });
        EXPECT_EQ(screen.stops, 0) << "only the viewer's stop counts";
        EXPECT_EQ(phone->packets.size(), 1u);
        EXPECT_EQ(phone->received<msg::PeekError>().size(), 1u);
        EXPECT_TRUE(second->received<msg::PeekError>().empty());

        // A viewer that leaves stops the stream; what was still on its way to it is done without being sent.
        second->disconnect();
        ASSERT_TRUE(waitUntil([&] { return screen.stops == 1; }));
        // With no viewer left the packet still has to be completed, or the capture would wait for
        // it.
        packetFromAnotherThread({ 1, 'c' });
        ASSERT_TRUE(allDone(3));
        drainEvents();
        // One completion for each of the three packets: sent to the first phone, sent to the
        // second, and dropped.
        EXPECT_EQ(screen.dones(), (std::vector { 1, 1, 1 }));
        EXPECT_EQ(phone->packets.size(), 1u);

        // The capture ends by itself: the viewer is told.
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        screen.stopByItself();
        ASSERT_TRUE(phone->await<msg::PeekError>());
        EXPECT_EQ(phone->received<msg::PeekError>().back().value, phoneText::peekStopped);
        carryOut(*phone, msg::Peek { .on = false, .maxWidth = 0 });
        // The one stop dates from the second phone's leaving. A capture that ended by itself needs
        // none, and the phone's stop after it finds no stream to end.
        EXPECT_EQ(screen.stops, 1);
    }

    // Each start takes the capture thread a while: a burst of requests written at once makes one start and, once
    // that has answered, the last one asked for; a viewer that leaves takes what it asked for with it.
    TEST_F(Dispatch, ABurstOfPeekRequestsCostsTwoStartsAndNothingOnceItsPhoneLeaves)
    {
        // All requests go out in one write, so they are handled while the first start is
        // unanswered. Their widths count up from 1000, which tells later which of them was used.
        auto burst = [&](TestPhone& sender, int count) {
            Bytes frames;
            for (int i = 0; i < count; ++i) {
                const Bytes frame = sender.seal(msg::Peek { .on = true, .maxWidth = 1000 + i });
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            sender.sendRaw(frames);
            ASSERT_TRUE(sender.roundTrip());
        };
        burst(*phone, 2000);
        // One start is under way, and the other 1,999 requests just replace each other as the one
        // to make next.
        EXPECT_EQ(screen.widths, (std::vector { 1000 }));
        screen.finishStart(StreamStart::started);
        ASSERT_TRUE(waitUntil([&] { return screen.widths.size() == 2; }));
        // The last of the burst: 1000 + 1999. The widths between are never started.
        EXPECT_EQ(screen.widths.back(), 2999);
        screen.finishStart(StreamStart::started);
        drainEvents();
        // Nothing is left over after the second start, so answering it causes no third.
        EXPECT_EQ(screen.widths.size(), 2u);
        EXPECT_EQ(server->peekingDevice(), "Test Phone");

        // Again, and the phone leaves while its first start is under way: the stream stops, and another phone's
        // peek is the next start.
        burst(*phone, 2000);
        // The third start overall, again with the burst's first width; 2999 waits behind it.
        ASSERT_EQ(screen.widths.size(), 3u);
        phone->disconnect();
        ASSERT_TRUE(waitUntil([&] { return screen.stops == 1; }));
        // The answer arrives when its phone is gone. It must neither make that phone the peeking
        // device nor bring up the waiting 2999.
        screen.finishStart(StreamStart::started);
        drainEvents();
        EXPECT_EQ(screen.widths.size(), 3u);
        EXPECT_EQ(server->peekingDevice(), std::nullopt);

        auto second = pair("phone-2", "Second");
        carryOut(*second, msg::Peek { .on = true, .maxWidth = 1280 });
        // The full history: two starts for the first burst, one for the second, and then the new
        // phone's own width, with no 2999 in front of it.
        EXPECT_EQ(screen.widths, (std::vector { 1000, 2999, 1000, 1280 }));
        screen.finishStart(StreamStart::started);
        packetFromAnotherThread({ 1, 'a' });
        ASSERT_TRUE(waitUntil([&] { return second->packets.size() == 1; }));
    }

    // A start under way when another phone takes over is answered to the phone that asked; until it has answered,
    // what the stream it replaces still hands out goes to no one, and then the new viewer's start is made.
    TEST_F(Dispatch, ATakeOverWhileAStartIsUnderWayStartsForTheNewViewerOnceItHasAnswered)
    {
        auto second = pair("phone-2", "Second");
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        ASSERT_TRUE(waitUntil([&] { return server->peekingDevice() == "Test Phone"; }));
        // The stream at 1280 still runs while this new start is open, so the take-over below meets
        // both a running stream and an unanswered start.
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1600 });
        carryOut(*second, msg::Peek { .on = true, .maxWidth = 1920 });
        ASSERT_TRUE(phone->await<msg::PeekError>());
        EXPECT_EQ(phone->received<msg::PeekError>().back().value, phoneText::peekStopped);
        // The old stream's viewer has been replaced and the new viewer's start is not made yet.
        // The packet belongs to neither, but is completed all the same.
        packetFromAnotherThread({ 1, 'x' });
        ASSERT_TRUE(allDone(1));
        // 1920 is missing: the take-over is noted but must wait, since one start at a time is
        // under way.
        EXPECT_EQ(screen.widths, (std::vector { 1280, 1600 }));

        screen.finishStart(StreamStart::failed);
        // The second error for this phone: the first told it of the take-over, this one answers
        // its own request for 1600. The new viewer hears nothing of that failure, as the last
        // check confirms.
        ASSERT_TRUE(phone->await<msg::PeekError>(2));
        EXPECT_EQ(phone->received<msg::PeekError>().back().value, couldNotShare);
        ASSERT_TRUE(waitUntil([&] { return screen.widths.size() == 3; }));
        EXPECT_EQ(screen.widths.back(), 1920);
        screen.finishStart(StreamStart::started);
        ASSERT_TRUE(waitUntil([&] { return server->peekingDevice() == "Second"; }));
        packetFromAnotherThread({ 1, 'y' });
        ASSERT_TRUE(waitUntil([&] { return second->packets.size() == 1; }));
        EXPECT_EQ(second->packets[0], (Bytes { 1, 'y' }));
        EXPECT_TRUE(phone->packets.empty());
        EXPECT_TRUE(second->received<msg::PeekError>().empty());
    }

    TEST_F(Dispatch, AStreamStartedAfterItsViewerHeardTheCaptureEndIsStopped)
    {
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1280 });
        screen.finishStart(StreamStart::started);
        // Asks for another width and leaves that start unanswered, so that the end of the capture
        // comes in between.
        carryOut(*phone, msg::Peek { .on = true, .maxWidth = 1600 });
        screen.stopByItself();
        ASSERT_TRUE(phone->await<msg::PeekError>());
        // The phone has been told that the peek is over and no longer counts as the viewer. A
        // stream that starts now would run for nobody, so the server has to stop it.
        screen.finishStart(StreamStart::started);
        ASSERT_TRUE(waitUntil([&] { return screen.stops == 1; }));
        EXPECT_EQ(server->peekingDevice(), std::nullopt);
    }

    TEST_F(Dispatch, TheProbeRunsWhileAnyPhoneWatches)
    {
        auto second = pair("phone-2", "Second");
        const NowPlaying song { .key = "k1",
            .app = "Player",
            .title = "Song",
            .artist = "Artist",
            .album = "Album",
            .playing = true,
            .position = 3,
            .duration = 200 };
        // Has the same key as the song, which ties the picture to it.
        const msg::NowPlayingArt art { .key = "k1", .jpeg = { 0xFF, 0xD8 } };

        carryOut(*phone, msg::NowPlayingWatch { .value = true });
        carryOut(*second, msg::NowPlayingWatch { .value = true });
        EXPECT_TRUE(nowPlaying.running);
        // The second watcher joins a probe that is already running, without a stop in between.
        EXPECT_EQ(nowPlaying.stops, 0);
        nowPlaying.update(song);
        nowPlaying.artwork(art.key, art.jpeg);
        for (auto* watcher : { phone.get(), second.get() }) {
            // The artwork was given out after the song, so once it has arrived the song must be
            // there too and can be compared without another wait.
            ASSERT_TRUE(watcher->await<msg::NowPlayingArt>());
            EXPECT_EQ(watcher->received<msg::NowPlaying>(), std::vector { msg::NowPlaying { .value = song } });
            EXPECT_EQ(watcher->received<msg::NowPlayingArt>(), std::vector { art });
        }

        carryOut(*phone, msg::NowPlayingWatch { .value = false });
        EXPECT_TRUE(nowPlaying.running) << "the second phone still watches";
        nowPlaying.update(std::nullopt);
        ASSERT_TRUE(second->await<msg::NowPlaying>(2));
        // Anything sent to this phone would have arrived ahead of the answer, so the round trip
        // makes it certain that the update was not sent to it.
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::NowPlaying>().size(), 1u);

        // Leaving has to count as no longer watching; otherwise the probe would run on for a phone
        // that is gone.
        second->disconnect();
        ASSERT_TRUE(waitUntil([&] { return !nowPlaying.running; }));
        // Taken after the probe has stopped, so the check below counts the further stop alone.
        const int stops = nowPlaying.stops;
        carryOut(*phone, msg::NowPlayingWatch { .value = false });
        EXPECT_EQ(nowPlaying.stops, stops + 1) << "a phone that did not watch still stops an idle probe";
    }

    // What the process holds: its resident memory, or under a sanitizer the heap in use, since there freed blocks
    // wait in a quarantine (a quarter of a gigabyte) before they are reused.
    std::size_t residentBytes()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return __sanitizer_get_current_allocated_bytes();
#else
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            // The label is six characters long. stoul skips the blanks after it and ends at the
            // unit, which is kB: "VmRSS:   2048 kB" gives 2048 * 1024 = 2,097,152 bytes.
            if (line.starts_with("VmRSS:"))
                return std::stoul(line.substr(6)) * 1024;
        }
        return 0;
#endif
    }

    // A paired phone asks 5,000 times for a 200 KB clipboard and reads none of the answers (a gigabyte of
    // them); another phone is answered all the while, and the computer's memory stays within 64 MB of where
    // it was.
    TEST_F(Dispatch, APhoneThatDoesNotReadIsNoLongerAnsweredAndCostsBoundedMemory)
    {
        auto other = pair("phone-2", "Other Phone");
        std::string large;
        // This character takes four bytes in UTF-8, so 50,000 of them make 200,000 bytes and still
        // stay within the limit on characters: each answer carries the whole text.
        for (int i = 0; i < 50000; ++i)
            large += "\U0001F600";
        clipboard.held = large;
        // Measured once the clipboard text exists and both phones are connected, so neither counts
        // as growth.
        const std::size_t before = residentBytes();
        // The answer carries the large clipboard, so the time covers a full 200 KB transfer to a
        // phone that does read.
        auto timedRoundTrip = [&] {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(other->roundTrip());
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        // The baseline, taken while the other phone asks for nothing.
        std::vector<double> quiet;
        for (int i = 0; i < 10; ++i)
            quiet.push_back(timedRoundTrip());

        // Has to come before the requests, or the first answers would be read and the backlog
        // would start later.
        phone->stopReading();
        for (int i = 0; i < 5000; ++i)
            phone->send(msg::ClipboardRequest {});
        phone->settle();
        std::size_t peak = 0;
        std::vector<double> roundTrips;
        for (int i = 0; i < 50; ++i) {
            // Answering the other phone 50 times shows that the backlog of the first does not hold
            // up the server, and gives the memory time to grow while it is sampled.
            roundTrips.push_back(timedRoundTrip());
            peak = std::max(peak, residentBytes());
        }
        EXPECT_FALSE(phone->closed) << "a phone that is slow to read is not cut off for it";
        // Keeping all the answers would take 5,000 * 200,000 bytes, about a gigabyte. Staying
        // under 64 MB therefore means that most requests were not answered yet.
        EXPECT_LT(peak, before + 64 * 1024 * 1024) << "resident memory grew from " << before << " to " << peak;
        // Sorted for the printed figures: the middle element serves as the median, at index 25 of
        // 50 and 5 of 10, and the last is the slowest. The times are printed without a limit, as
        // they depend on the machine.
        std::sort(roundTrips.begin(), roundTrips.end());
        std::sort(quiet.begin(), quiet.end());
        std::cout << "[          ] resident memory " << before / 1048576 << " MB before, at most " << peak / 1048576
                  << " MB during; the other phone's round trip (a 200 KB answer): median " << quiet[quiet.size() / 2]
                  << " ms alone, " << roundTrips[roundTrips.size() / 2] << " ms during, slowest " << roundTrips.back()
                  << " ms\n";
    }

} // namespace
} // namespace tessil
