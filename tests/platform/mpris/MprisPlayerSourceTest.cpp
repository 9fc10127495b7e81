// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mpris/MprisPlayerSource.h"

#include "MemoryDefaults.h"
#include "MprisTestBus.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Puts MprisPlayerSource through its ordering, its reports and its seeks, first without a bus
    // and then against mpv on the bus MprisTestBus provides. The source answers through callbacks,
    // so answerOf() and seekAndWait() wait until the callback has run, and the fixture's mpv() and
    // waitForTrack() are built on answerOf(). The tests with a player start only once mpv has
    // reported its real track. Full bus names are this prefix and the player's own part.
    const std::string prefix = "org.mpris.MediaPlayer2.";

    // `asked` is the order expected from `players` under the wishes in `preferred`; both lists
    // leave out the prefix, while `preferred` is passed on as it stands.
    struct OrderCase {
        const char* name;
        std::vector<std::string> preferred;
        std::vector<std::string> players; // after the prefix
        std::vector<std::string> asked;
    };

    class MprisOrder : public testing::TestWithParam<OrderCase> { };

    TEST_P(MprisOrder, PutsThePreferredPlayersFirstAndSortsTheRest)
    {
        const auto& tested = GetParam();
        // No connection of this name was ever opened: order() works on the names alone and needs
        // no bus.
        MprisPlayerSource source(QDBusConnection(QStringLiteral("unconnected")), tested.preferred);
        std::vector<std::string> names;
        for (const auto& player : tested.players)
            names.push_back(prefix + player);
        std::vector<std::string> expected;
        for (const auto& player : tested.asked)
            expected.push_back(prefix + player);
        EXPECT_EQ(source.order(names), expected);
    }

    // The rest is sorted as text, which is why instance12 comes before instance7. A preferred
    // "mpv" takes in all its instances, a full bus name works as well as the short one, and a
    // preferred player that is not running adds nothing.
    INSTANTIATE_TEST_SUITE_P(Players, MprisOrder,
        testing::Values(OrderCase { "sorted", {}, { "vlc", "mpv", "spotify" }, { "mpv", "spotify", "vlc" } },
            OrderCase { "preferredInTheirOrder", { "vlc", "spotify" }, { "mpv", "spotify", "vlc" },
                { "vlc", "spotify", "mpv" } },
            OrderCase { "byInstanceWord", { "mpv" }, { "vlc", "mpv.instance7", "mpv.instance12" },
                { "mpv.instance12", "mpv.instance7", "vlc" } },
            OrderCase { "byFullBusName", { "org.mpris.MediaPlayer2.vlc" }, { "mpv", "vlc" }, { "vlc", "mpv" } },
            OrderCase { "preferredAbsent", { "rhythmbox" }, { "vlc", "mpv" }, { "mpv", "vlc" } }),
        [](const testing::TestParamInfo<OrderCase>& tested) { return std::string(tested.param.name); });

    // The source's answer, once the event loop has brought it.
    std::vector<PlayerState> answerOf(MprisPlayerSource& source)
    {
        // Optional, so that an answer with no players is told from no answer at all; the latter
        // fails the test and gives an empty list.
        std::optional<std::vector<PlayerState>> answer;
        source.players([&](std::vector<PlayerState> players) { answer = std::move(players); });
        EXPECT_TRUE(MprisTestBus::waitUntil([&] { return answer.has_value(); })) << "the players were never told";
        return answer.value_or(std::vector<PlayerState> {});
    }

    void seekAndWait(MprisPlayerSource& source, const std::string& id, std::int64_t seconds)
    {
        bool done = false;
        // The callback only says that the seek is over, not that it worked; the tests read the
        // position afterwards.
        source.seek(id, seconds, [&] { done = true; });
        EXPECT_TRUE(MprisTestBus::waitUntil([&] { return done; })) << "the seek never finished";
    }

    // Without a bus the callbacks must still come, with no players and for a seek to nobody, or a
    // caller would wait forever.
    TEST(MprisUnreachable, SaysWhyAndFindsNoPlayer)
    {
        MprisPlayerSource source(QDBusConnection(QStringLiteral("unconnected")), {});
        EXPECT_FALSE(source.whyUnavailable().empty());
        EXPECT_TRUE(answerOf(source).empty());
        seekAndWait(source, prefix + "mpv", 3);
    }

    // Brings up the bus, then mpv, then the source, and gives each test a track that is already
    // playing.
    class MprisPlayer : public testing::Test {
    protected:
        void SetUp() override
        {
            auto failed = m_services.start();
            ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
            failed = m_services.startPlayer();
            ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
            // Optional because the bus exists only after start(); declared after m_services, it is
            // also destroyed before it.
            m_source.emplace(m_services.bus(), std::vector<std::string> {});
            // It reports the file's name as title and no length until it has read the file.
            ASSERT_TRUE(waitForTrack([](const PlayerTrack& track) {
                return track.playing && track.title == MprisTestBus::title && track.duration > 0;
            })) << "mpv never reported its playing track";
        }

        std::optional<PlayerState> mpv()
        {
            for (auto& player : answerOf(*m_source)) {
                // Compares only the start of the name, so "mpv.instance7" is found as well as
                // "mpv".
                if (player.id.rfind(prefix + "mpv", 0) == 0)
                    return player;
            }
            return std::nullopt;
        }

        bool waitForTrack(const std::function<bool(const PlayerTrack&)>& matches)
        {
            // Asks the source anew at each check. A player without a track counts as not there
            // yet.
            return MprisTestBus::waitUntil([&] {
                auto player = mpv();
                return player && player->track && matches(*player->track);
            });
        }

        void call(const QString& method)
        {
            // Goes to the player directly, past the source, so the test changes the state by other
            // means than those it checks. mpv must be on the bus, as its id is used unchecked.
            auto message = QDBusMessage::createMethodCall(QString::fromStdString(mpv()->id),
                QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
            auto reply = m_services.bus().call(message);
            ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        }

        MprisTestBus m_services;
        std::optional<MprisPlayerSource> m_source;
    };

    TEST_F(MprisPlayer, ReportsTheTrackOfTheRunningPlayer)
    {
        auto player = mpv();
        ASSERT_TRUE(player && player->track);
        const auto& track = *player->track;
        EXPECT_EQ(track.app, "mpv");
        EXPECT_EQ(track.title, MprisTestBus::title);
        EXPECT_EQ(track.artist, MprisTestBus::artist);
        EXPECT_EQ(track.album, MprisTestBus::album);
        EXPECT_TRUE(track.playing);
        // Whole seconds, like the position, which is only bounded below because the track is
        // running.
        EXPECT_EQ(track.duration, 30);
        EXPECT_GE(track.position, 0);
        EXPECT_LT(track.position, 30);
        EXPECT_EQ(track.artUrl, QUrl::fromLocalFile(m_services.coverPath()).toString().toStdString());
    }

    TEST_F(MprisPlayer, PausesAndSeeksToTheWholeSecond)
    {
        call(QStringLiteral("Pause"));
        // Paused first, so that the position stays where the seek puts it and can be compared
        // exactly.
        ASSERT_TRUE(waitForTrack([](const PlayerTrack& track) { return !track.playing; }));

        seekAndWait(*m_source, mpv()->id, 20);
        EXPECT_TRUE(waitForTrack([](const PlayerTrack& track) { return track.position == 20; }))
            << "now at " << mpv()->track->position;
        // From 20 back to 3: the seconds are a place in the track, not a distance, and going
        // backwards has to work too.
        seekAndWait(*m_source, mpv()->id, 3);
        EXPECT_TRUE(waitForTrack([](const PlayerTrack& track) { return track.position == 3; }))
            << "now at " << mpv()->track->position;
    }

    TEST_F(MprisPlayer, LeavesOutThePlayerThatQuitsAndTheMirrorDaemon)
    {
        // Taken by the test's own connection and kept to the end, so the empty list below also
        // shows that this name is left out.
        ASSERT_TRUE(m_services.bus().registerService(QStringLiteral("org.mpris.MediaPlayer2.playerctld")));
        for (const auto& player : answerOf(*m_source))
            EXPECT_NE(player.id, "org.mpris.MediaPlayer2.playerctld");

        m_services.stopPlayer();
        EXPECT_TRUE(MprisTestBus::waitUntil([&] { return answerOf(*m_source).empty(); }));
    }

    // Just enough of a player to be exported on the bus; its property is never read while its
    // thread is blocked.
    class HungPlayer : public QObject {
        Q_OBJECT
        Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
        Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    public:
        QString playbackStatus() const { return QStringLiteral("Playing"); }
    };

    TEST_F(MprisPlayer, APlayerThatHangsDelaysTheOthersOnlyBriefly)
    {
        // Calls to it are answered on a thread kept busy until the end of the test.
        auto playerBus = m_services.playerBus();
        QThread thread;
        thread.start();
        auto* hung = new HungPlayer;
        QSemaphore gate;
        // Runs on every way out, a failed assertion included, and before the gate and the thread
        // are destroyed. The gate has to open before the rest: until then the thread sits in
        // acquire() and can handle neither the deletion nor quit().
        auto release = qScopeGuard([&] {
            playerBus.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
            gate.release();
            hung->deleteLater(); // on its thread, before that ends
            thread.quit();
            thread.wait();
        });
        ASSERT_TRUE(playerBus.registerObject(
            QStringLiteral("/org/mpris/MediaPlayer2"), hung, QDBusConnection::ExportAllContents));
        hung->moveToThread(&thread);
        // The object lives on the other thread by now, so this is queued there and blocks that
        // thread, not the test. The semaphore starts empty.
        QMetaObject::invokeMethod(hung, [&gate] { gate.acquire(); });
        // "aaa" sorts before mpv, so the hung player is asked first and would hold up mpv if the
        // two were asked in turn.
        ASSERT_TRUE(playerBus.registerService(QStringLiteral("org.mpris.MediaPlayer2.aaa")));

        QElapsedTimer elapsed;
        elapsed.start();
        auto players = answerOf(*m_source);
        // Far below the bus's own default of 25 s; the bound is the call timeout, asked of all at once.
        EXPECT_LT(elapsed.elapsed(), 2000);
        ASSERT_EQ(players.size(), 2u);
        EXPECT_EQ(players[0].id, "org.mpris.MediaPlayer2.aaa");
        // A player that does not answer in time stays in the list without a track, and mpv's
        // answer is still complete.
        EXPECT_FALSE(players[0].track);
        ASSERT_TRUE(players[1].track);
        EXPECT_EQ(players[1].track->title, MprisTestBus::title);
    }

} // namespace
} // namespace tessil

#include "MprisPlayerSourceTest.moc"
