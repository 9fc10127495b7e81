// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "TestPhone.h"

#include "FakeServerParts.h"

#include "server/TessilServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessil {

// A server on 127.0.0.1 over recording fakes, with a clock of the test's own for the handshake limits.
class ServerFixture : public testing::Test, protected FakeServerParts {
protected:
    static constexpr std::uint16_t datagramPort = 50123;

    ServerFixture()
    {
        apps.apps = { { "org.example.Editor", "Editor", true }, { "org.example.Files", "Files", false } };
        host = msg::HostInfo { .mac = "02:00:00:00:00:01", .ipv4 = { "192.0.2.7" } };
    }

    ServerParts parts()
    {
        return FakeServerParts::parts([this] { return host; });
    }

    ServerSettings settings()
    {
        return { .hostName = "Studio",
            .address = QHostAddress::LocalHost,
            .port = 0,
            .statusInterval = std::chrono::milliseconds(10),
            .handshakeLimits = {},
            .clock = [this] { return now; },
            .keyStoreLimit = keyStoreLimit,
            .admission = admission,
            .prepareConnection = {},
            .freeDescriptors = freeDescriptors };
    }

    // A new server over the same fakes and stores, as after a restart; the datagram receiver reports its port.
    void startServer()
    {
        server.reset();
        server = std::make_unique<TessilServer>(parts(), settings());
        server->start();
        ASSERT_TRUE(server->listening());
        datagrams.reportPort(datagramPort);
        ASSERT_TRUE(waitUntil([&] { return server->udpPort() == datagramPort; }));
    }

    void SetUp() override { startServer(); }

    std::unique_ptr<TestPhone> connect(
        std::string id = "phone-1", std::string name = "Test Phone", const QHostAddress& from = QHostAddress::LocalHost)
    {
        auto phone = std::make_unique<TestPhone>(std::move(id), std::move(name));
        EXPECT_TRUE(phone->connect(server->port(), from));
        return phone;
    }

    // hello, serverHello, reveal.
    void handshake(TestPhone& phone, bool hasKey)
    {
        phone.sendHello();
        ASSERT_TRUE(phone.awaitServerHello());
        phone.sendReveal(hasKey);
    }

    // A first pairing, approved on this computer; the phone keeps its long-term key.
    std::unique_ptr<TestPhone> pair(std::string id = "phone-1", std::string name = "Test Phone")
    {
        auto phone = connect(std::move(id), std::move(name));
        handshake(*phone, false);
        EXPECT_TRUE(phone->await<msg::PairingPending>());
        EXPECT_TRUE(waitUntil([&] { return panel.asking(); }));
        panel.pair();
        EXPECT_TRUE(phone->await<msg::Apps>());
        phone->longTerm = phone->keys->longTerm;
        return phone;
    }

    // A paired phone back on a new connection, welcomed and admitted by its ready.
    std::unique_ptr<TestPhone> reconnect(const TestPhone& paired)
    {
        auto phone = std::make_unique<TestPhone>(TestPhone::again(paired));
        EXPECT_TRUE(phone->connect(server->port()));
        handshake(*phone, true);
        EXPECT_TRUE(phone->await<msg::Welcome>());
        phone->send(msg::Ready {});
        EXPECT_TRUE(phone->await<msg::Apps>());
        return phone;
    }

    std::optional<msg::HostInfo> host;
    std::chrono::milliseconds keyStoreLimit = AsyncKeyStore::defaultLimit;
    AdmissionLimits admission;
    std::function<std::optional<std::size_t>()> freeDescriptors;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::unique_ptr<TessilServer> server;
};

} // namespace tessil
