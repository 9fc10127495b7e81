// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "TestPhone.h"

#include "FakeServerParts.h"

#include "server/TessilServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessil {

// The real backends a test puts under the server; the rest are recording fakes.
struct LiveParts {
    Clipboard* clipboard = nullptr;
    InputQueue* input = nullptr;
    KeyMapSource* keyMaps = nullptr;
    RunningApps* apps = nullptr;
};

// The whole server on 127.0.0.1, over the real backends given and fakes for everything else, with phones that
// pair through its fake panel: what the program does with a phone's messages, down to the desktop.
class LiveServer : public FakeServerParts {
public:
    explicit LiveServer(LiveParts live)
        : server(ServerParts { defaults, keyStore, panel, advertiser, datagrams, live.input ? *live.input : input,
                     live.keyMaps ? *live.keyMaps : keyMaps, nowPlaying, screen, live.apps ? *live.apps : apps,
                     live.clipboard ? *live.clipboard : clipboard, trust, [] { return std::nullopt; } },
            ServerSettings { .hostName = "Desk", .address = QHostAddress::LocalHost })
    {
        server.start();
        EXPECT_TRUE(server.listening());
    }

    // Connects a new phone and goes as far as the pairing request, which this computer has not answered.
    std::unique_ptr<TestPhone> requestPairing(std::string id, std::string name = "Test Phone")
    {
        auto phone = std::make_unique<TestPhone>(std::move(id), std::move(name));
        EXPECT_TRUE(phone->connect(server.port()));
        phone->sendHello();
        EXPECT_TRUE(phone->awaitServerHello());
        phone->sendReveal(false);
        EXPECT_TRUE(phone->await<msg::PairingPending>());
        EXPECT_TRUE(waitUntil([&] { return panel.asking(); }));
        return phone;
    }

    // A phone paired and admitted: it has had its first apps.
    std::unique_ptr<TestPhone> pair(std::string id = "phone-1", std::string name = "Test Phone")
    {
        auto phone = requestPairing(std::move(id), std::move(name));
        panel.pair();
        EXPECT_TRUE(phone->await<msg::Apps>());
        return phone;
    }

    TessilServer server;
};

} // namespace tessil
