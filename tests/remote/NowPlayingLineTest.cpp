// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteOutput.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessil {
namespace {

    // Formats one paused song with differing times and checks the whole line, so that odd reports
    // from a player still give readable clocks.
    TEST(NowPlayingLine, ShowsAnyPositionAndDurationTheComputerReports)
    {
        struct Case {
            double position;
            double duration;
            std::string clocks;
        };
        // Fractions are cut off, and hours appear only when needed: 3725 s is 1:02:05. Negative,
        // NaN and infinite values show as 0:00, and huge ones stop at 1e15 s, which is
        // 277777777777:46:40.
        const Case cases[] = {
            { 72.4, 241, "1:12/4:01" },
            { 3725, 36000, "1:02:05/10:00:00" },
            { -3, std::numeric_limits<double>::quiet_NaN(), "0:00/0:00" },
            { 0, std::numeric_limits<double>::infinity(), "0:00/0:00" },
            { 1e19, 1e300, "277777777777:46:40/277777777777:46:40" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.clocks);
            EXPECT_EQ(nowPlayingLine(NowPlaying { .key = "k",
                          .app = "mpv",
                          .title = "Song",
                          .artist = "Artist",
                          .album = "Album",
                          .playing = false,
                          .position = c.position,
                          .duration = c.duration }),
                "Song — Artist (Album) " + c.clocks + " paused [mpv]");
        }
    }

} // namespace
} // namespace tessil
