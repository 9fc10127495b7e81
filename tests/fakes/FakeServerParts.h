// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeClipboard.h"
#include "FakeDatagramReceiver.h"
#include "FakeInputQueue.h"
#include "FakeKeyMapSource.h"
#include "FakeNowPlayingProbe.h"
#include "FakePairingPanel.h"
#include "FakeRunningApps.h"
#include "FakeScreenStreamer.h"
#include "FakeServiceAdvertiser.h"
#include "FakeTrustProvider.h"
#include "MemoryDefaults.h"
#include "MemoryKeyStore.h"

#include "server/TessilServer.h"

namespace tessil {

// Everything the server works with, as stores in memory and recording fakes.
struct FakeServerParts {
    ServerParts parts(HostIdentity hostInfo)
    {
        return { defaults, keyStore, panel, advertiser, datagrams, input, keyMaps, nowPlaying, screen, apps, clipboard,
            trust, std::move(hostInfo) };
    }

    MemoryDefaults defaults;
    MemoryKeyStore keyStore;
    FakePairingPanel panel;
    FakeServiceAdvertiser advertiser;
    FakeDatagramReceiver datagrams;
    FakeInputQueue input;
    FakeKeyMapSource keyMaps;
    FakeNowPlayingProbe nowPlaying;
    FakeScreenStreamer screen;
    FakeRunningApps apps;
    FakeClipboard clipboard;
    FakeTrustProvider trust;
};

} // namespace tessil
