// SPDX-License-Identifier: GPL-3.0-or-later
#include "nowplaying/CoverArtLoader.h"
#include "nowplaying/MediaPlayerProbe.h"
#include "platform/mpris/MprisPlayerSource.h"

#include "MprisTestBus.h"

#include <QImage>

#include <algorithm>

namespace tessil {
namespace {

    // The probe as the server runs it, over mpv and the cover picture beside its track.
    TEST(MprisNowPlaying, ReportsTheTrackAndItsCoverOnceAndAbsenceWhenThePlayerQuits)
    {
        // Declared first and so destroyed last: the source and the probe below use its bus until
        // they are gone.
        MprisTestBus services;
        auto failed = services.start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        failed = services.startPlayer();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

        MprisPlayerSource players(services.bus(), {});
        CoverArtLoader art;
        MediaPlayerProbe probe(players, art);
        std::vector<std::optional<NowPlaying>> updates;
        std::vector<std::pair<std::string, Bytes>> artwork;
        // Set before start(), so that the first report cannot be missed.
        probe.setHandlers([&](const std::optional<NowPlaying>& playing) { updates.push_back(playing); },
            [&](const std::string& key, const Bytes& jpeg) { artwork.emplace_back(key, jpeg); });
        probe.start();

        const std::string key
            = std::string("mpv|") + MprisTestBus::title + "|" + MprisTestBus::artist + "|" + MprisTestBus::album;
        // Searches every update so far, not just the latest, as a state may have passed between
        // two checks.
        auto seen = [&](auto&& matches) {
            return std::any_of(updates.begin(), updates.end(), [&](const auto& update) { return matches(update); });
        };
        ASSERT_TRUE(MprisTestBus::waitUntil([&] {
            // Two different updates may meet the two conditions; a position of 2 or more shows
            // that reports go on while the track plays.
            return seen([&](const auto& update) { return update && update->key == key && update->playing; })
                && seen([&](const auto& update) { return update && update->key == key && update->position >= 2; });
        })) << "the playing track, moving on";
        EXPECT_EQ(updates.back()->duration, 30);

        std::size_t forKey = 0;
        for (const auto& [artKey, jpeg] : artwork) {
            // Pictures under other keys are passed over. For this one there must be exactly one,
            // however many updates the track has had.
            if (artKey != key)
                continue;
            ++forKey;
            QImage image;
            EXPECT_TRUE(image.loadFromData(jpeg.data(), int(jpeg.size()), "JPEG"));
            EXPECT_EQ(image.size(), QSize(256, 256));
        }
        EXPECT_EQ(forKey, 1u);

        // Reported as soon as the player has moved, before the next poll would come.
        probe.seek(25.7);
        // Seeking to 25.7 must show as 25 or more. The 900 ms limit is what tells an immediate
        // report from the next poll.
        EXPECT_TRUE(MprisTestBus::waitUntil(
            [&] { return updates.back() && updates.back()->position >= 25; }, std::chrono::milliseconds(900)))
            << "a seek is reported at once";

        services.stopPlayer();
        // An update without a value is how the probe says that nothing is playing.
        EXPECT_TRUE(MprisTestBus::waitUntil([&] { return !updates.back(); })) << "the player quit";
    }

} // namespace
} // namespace tessil
