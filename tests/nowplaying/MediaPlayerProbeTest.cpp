// SPDX-License-Identifier: GPL-3.0-or-later
#include "nowplaying/MediaPlayerProbe.h"

#include "FakeCoverArtSource.h"
#include "FakePlayerSource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    enum class Holds {
        nothing,
        paused,
        playing
    };

    PlayerState player(const std::string& id, Holds holds, const std::string& title = "Song")
    {
        PlayerState state { .id = id, .track = std::nullopt };
        if (holds != Holds::nothing)
            state.track = PlayerTrack {
                .app = id,
                .title = title,
                .artist = "Artist",
                .album = "Album",
                .playing = holds == Holds::playing,
                .position = 42,
                .duration = 180,
                .artUrl = "file:///covers/" + id + "-" + title,
            };
        return state;
    }

    // A probe whose timer does not fire on its own within a test unless the interval says so.
    struct ProbeFixture : testing::Test {
        explicit ProbeFixture(std::chrono::milliseconds interval = 1h)
            : probe(source, art, interval)
        {
            probe.setHandlers([this](const std::optional<NowPlaying>& playing) { updates.push_back(playing); },
                [this](const std::string& key, const Bytes& jpeg) { artwork.emplace_back(key, jpeg); });
        }

        void answerArt() { art.answerAll({ { art.requested.back(), Bytes { 0xff, 0xd8 } } }); }

        FakePlayerSource source;
        FakeCoverArtSource art;
        MediaPlayerProbe probe;
        std::vector<std::optional<NowPlaying>> updates;
        std::vector<std::pair<std::string, Bytes>> artwork;
    };

    struct ChoiceCase {
        const char* name;
        std::vector<Holds> players; // named a, b, c in this order
        std::optional<std::string> chosen;
    };

    class ProbeChoice : public ProbeFixture, public testing::WithParamInterface<ChoiceCase> { };

    TEST_P(ProbeChoice, FollowsTheFirstPlayingElseTheFirstPausedPlayer)
    {
        const auto& tested = GetParam();
        for (std::size_t i = 0; i < tested.players.size(); ++i)
            source.running.push_back(player(std::string(1, char('a' + i)), tested.players[i]));
        probe.start();

        if (!tested.chosen) {
            EXPECT_TRUE(updates.empty());
            probe.seek(10);
            EXPECT_TRUE(source.seeks.empty());
            return;
        }
        ASSERT_EQ(updates.size(), 1u);
        ASSERT_TRUE(updates[0]);
        EXPECT_EQ(updates[0]->app, *tested.chosen);
        probe.seek(10);
        ASSERT_EQ(source.seeks.size(), 1u);
        EXPECT_EQ(source.seeks[0].first, *tested.chosen);
    }

    INSTANTIATE_TEST_SUITE_P(Players, ProbeChoice,
        testing::Values(ChoiceCase { "none", {}, std::nullopt },
            ChoiceCase { "noneHoldsATrack", { Holds::nothing, Holds::nothing }, std::nullopt },
            ChoiceCase { "pausedThenPlaying", { Holds::paused, Holds::playing }, "b" },
            ChoiceCase { "bothPlaying", { Holds::playing, Holds::playing }, "a" },
            ChoiceCase { "bothPaused", { Holds::paused, Holds::paused }, "a" },
            ChoiceCase { "emptyThenPaused", { Holds::nothing, Holds::paused }, "b" },
            ChoiceCase { "pausedPausedPlaying", { Holds::paused, Holds::paused, Holds::playing }, "c" },
            ChoiceCase { "playingThenPaused", { Holds::playing, Holds::paused }, "a" }),
        [](const testing::TestParamInfo<ChoiceCase>& tested) { return std::string(tested.param.name); });

    TEST_F(ProbeFixture, ReportsTheTrackWithItsKey)
    {
        source.running = { player("mpv", Holds::playing) };
        probe.start();

        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0],
            (NowPlaying { .key = "mpv|Song|Artist|Album",
                .app = "mpv",
                .title = "Song",
                .artist = "Artist",
                .album = "Album",
                .playing = true,
                .position = 42,
                .duration = 180 }));
    }

    TEST_F(ProbeFixture, ReportsAbsenceOnceWhenThePlayerGoes)
    {
        source.running = { player("mpv", Holds::paused) };
        probe.start();
        source.running.clear();
        probe.seek(1); // asks the players at once
        probe.seek(1);

        ASSERT_EQ(updates.size(), 2u);
        EXPECT_FALSE(updates[1]);
        EXPECT_EQ(source.seeks.size(), 1u) << "no player is active any more";
    }

    TEST_F(ProbeFixture, StartWhileRunningDoesNothingAndStartAfterStopReportsAgain)
    {
        source.running = { player("mpv", Holds::paused) };
        probe.start();
        probe.start();
        EXPECT_EQ(source.polls, 1);
        EXPECT_EQ(updates.size(), 1u);
        EXPECT_EQ(art.requested.size(), 1u);

        probe.stop();
        probe.start();
        EXPECT_EQ(source.polls, 2);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[1], updates[0]);
        EXPECT_EQ(art.requested.size(), 2u) << "each run looks for the art of its tracks afresh";
    }

    TEST_F(ProbeFixture, SendsArtOncePerKeyAfterTheUpdate)
    {
        source.running = { player("mpv", Holds::playing, "One") };
        probe.start();
        ASSERT_EQ(art.requested, std::vector<std::string> { "file:///covers/mpv-One" });
        answerArt();
        ASSERT_EQ(artwork.size(), 1u);
        EXPECT_EQ(artwork[0].first, "mpv|One|Artist|Album");

        source.running[0].track->position = 43;
        probe.seek(43);
        EXPECT_EQ(updates.size(), 2u);
        EXPECT_EQ(art.requested.size(), 1u) << "the same track moving on";

        source.running = { player("mpv", Holds::playing, "Two") };
        probe.seek(0);
        EXPECT_EQ(art.requested.size(), 2u);

        // Gone and back: the key was looked for already in this run.
        source.running.clear();
        probe.seek(0);
        source.running = { player("mpv", Holds::playing, "Two") };
        probe.start(); // no effect while running
        source.running[0].track->position = 50;
        probe.seek(50);
        EXPECT_EQ(art.requested.size(), 2u);
    }

    TEST_F(ProbeFixture, LooksForNoArtWithoutAnAddressAndSendsNoneThatCannotBeHad)
    {
        source.running = { player("mpv", Holds::playing) };
        source.running[0].track->artUrl.clear();
        probe.start();
        EXPECT_TRUE(art.requested.empty());

        source.running = { player("mpv", Holds::playing, "Other") };
        probe.seek(0);
        art.answerAll({});
        EXPECT_TRUE(artwork.empty());
    }

    TEST_F(ProbeFixture, DropsArtThatArrivesAfterStop)
    {
        source.running = { player("mpv", Holds::playing) };
        probe.start();
        probe.stop();
        answerArt();
        EXPECT_TRUE(artwork.empty());
    }

    TEST_F(ProbeFixture, SeekWhileStoppedMovesThePlayerButReportsNothing)
    {
        source.running = { player("mpv", Holds::playing) };
        probe.start();
        probe.stop();
        probe.seek(12);
        EXPECT_EQ(source.seeks.size(), 1u);
        EXPECT_EQ(source.polls, 1);
        EXPECT_EQ(updates.size(), 1u);
    }

    struct SeekCase {
        const char* name;
        double target;
        std::optional<std::int64_t> sent; // absent: no seek
    };

    class ProbeSeek : public ProbeFixture, public testing::WithParamInterface<SeekCase> { };

    TEST_P(ProbeSeek, CutsTheTargetToWholeSecondsAndAsksAgain)
    {
        const auto& tested = GetParam();
        source.running = { player("mpv", Holds::paused) };
        probe.start();
        source.running[0].track->position = 7;
        probe.seek(tested.target);

        if (!tested.sent) {
            EXPECT_TRUE(source.seeks.empty());
            return;
        }
        ASSERT_EQ(source.seeks.size(), 1u);
        EXPECT_EQ(source.seeks[0].second, *tested.sent);
        EXPECT_EQ(source.polls, 2);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[1]->position, 7);
    }

    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    INSTANTIATE_TEST_SUITE_P(Targets, ProbeSeek,
        testing::Values(SeekCase { "negative", -5, 0 }, SeekCase { "fraction", 83.9, 83 }, SeekCase { "zero", 0, 0 },
            SeekCase { "minusZero", -0.0, 0 }, SeekCase { "belowOne", 0.999, 0 },
            SeekCase { "minusInfinity", -infinity, 0 }, SeekCase { "huge", 1e300, int64Max },
            SeekCase { "infinity", infinity, int64Max },
            SeekCase { "justBelowTheLimit", 9.0e18, 9'000'000'000'000'000'000 },
            SeekCase { "notANumber", std::nan(""), std::nullopt }),
        [](const testing::TestParamInfo<SeekCase>& tested) { return std::string(tested.param.name); });

    // Runs the event loop until the source has been asked that many times.
    bool waitForPolls(FakePlayerSource& source, int polls)
    {
        QDeadlineTimer deadline(10s);
        while (source.polls < polls && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return source.polls >= polls;
    }

    // Lets the event loop run for a while, for what a probe may still do on its own.
    void runEventsFor(std::chrono::milliseconds duration)
    {
        QDeadlineTimer quiet(duration);
        while (!quiet.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // A player answers the seek before it has moved: the probe asks again shortly until the new position shows,
    // well before the next poll, and then stops asking; one that never gets there is asked only a few times more.
    TEST_F(ProbeFixture, AsksAgainUntilTheSeekShowsThenStops)
    {
        source.running = { player("mpv", Holds::paused) };
        probe.start();
        int movesAfter = source.polls + 3;
        source.beforePoll = [&](FakePlayerSource& players) {
            if (players.polls >= movesAfter)
                players.running[0].track->position = 120;
        };
        probe.seek(120.4);
        ASSERT_TRUE(waitForPolls(source, movesAfter));
        EXPECT_EQ(updates.back()->position, 120);
        int landed = source.polls;
        runEventsFor(300ms);
        EXPECT_EQ(source.polls, landed) << "nothing more to ask once the seek shows";

        source.beforePoll = {};
        probe.seek(10);
        runEventsFor(1s);
        EXPECT_EQ(updates.back()->position, 120);
        EXPECT_GT(source.polls, landed + 2);
        EXPECT_LE(source.polls, landed + 12) << "a player that never moves is not asked forever";
    }

    struct TickingProbe : ProbeFixture {
        TickingProbe()
            : ProbeFixture(10ms)
        { }
    };

    TEST_F(TickingProbe, ReportsEveryTickWhilePlayingAndOnlyChangesWhilePaused)
    {
        source.running = { player("mpv", Holds::playing) };
        source.beforePoll = [](FakePlayerSource& players) { players.running[0].track->position += 1; };
        probe.start();
        ASSERT_TRUE(waitForPolls(source, 5));
        EXPECT_EQ(updates.size(), std::size_t(source.polls));
        EXPECT_EQ(art.requested.size(), 1u);

        source.beforePoll = [](FakePlayerSource&) {};
        source.running[0].track->playing = false;
        int before = source.polls;
        std::size_t updatesBefore = updates.size();
        ASSERT_TRUE(waitForPolls(source, before + 5));
        EXPECT_EQ(updates.size(), updatesBefore + 1) << "paused and unchanged";
        EXPECT_FALSE(updates.back()->playing);

        probe.stop();
        before = source.polls;
        runEventsFor(100ms);
        EXPECT_EQ(source.polls, before) << "no tick after stop";
    }

} // namespace
} // namespace tessil
