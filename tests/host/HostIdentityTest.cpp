// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostIdentity.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

namespace tessil {
namespace {

    const std::string wifiMac = "a4:83:e7:11:22:33";
    const std::string ethernetMac = "3c:22:fb:44:55:66";

    InterfaceAddress upAt(std::string name, std::string ipv4)
    {
        return { .name = std::move(name), .up = true, .loopback = false, .ipv4 = std::move(ipv4) };
    }

    struct ChoiceCase {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        HardwareAddresses hardware;
        std::optional<std::pair<std::string, std::string>> expected; // mac, ipv4
    };

    class ChooseHostInfoTest : public testing::TestWithParam<ChoiceCase> { };

    TEST_P(ChooseHostInfoTest, PicksTheFirstQualifyingInterface)
    {
        const ChoiceCase& tested = GetParam();
        auto info = chooseHostInfo(tested.addresses, tested.hardware);
        if (!tested.expected) {
            EXPECT_FALSE(info) << info->mac;
            return;
        }
        ASSERT_TRUE(info);
        EXPECT_EQ(info->mac, tested.expected->first);
        EXPECT_EQ(info->ipv4, std::vector<std::string> { tested.expected->second });
    }

    INSTANTIATE_TEST_SUITE_P(Interfaces, ChooseHostInfoTest,
        testing::Values(
            ChoiceCase { "WifiOnEn0BeforeEthernetOnEn7", { upAt("en7", "10.0.0.5"), upAt("en0", "192.168.1.20") },
                { { "en0", wifiMac }, { "en7", ethernetMac } }, std::pair { wifiMac, "192.168.1.20" } },
            ChoiceCase { "LinkLocalSkipped", { upAt("en0", "169.254.12.3"), upAt("en1", "192.168.1.20") },
                { { "en0", wifiMac }, { "en1", ethernetMac } }, std::pair { ethernetMac, "192.168.1.20" } },
            ChoiceCase { "OnlyLinkLocal", { upAt("en0", "169.254.12.3") }, { { "en0", wifiMac } }, std::nullopt },
            ChoiceCase { "BridgesTunnelsAndContainersNeverChosen",
                { upAt("bridge0", "10.0.0.1"), upAt("utun3", "10.8.0.2"), upAt("docker0", "172.17.0.1"),
                    upAt("virbr0", "192.168.122.1"), upAt("e1", "10.0.0.9"), upAt("wg0", "10.6.0.1") },
                { { "bridge0", wifiMac }, { "utun3", wifiMac }, { "docker0", wifiMac }, { "virbr0", wifiMac },
                    { "e1", wifiMac }, { "wg0", wifiMac } },
                std::nullopt },
            ChoiceCase { "EthernetByKernelName", { upAt("eth0", "10.0.0.5"), upAt("wlan0", "192.168.1.20") },
                { { "eth0", ethernetMac }, { "wlan0", wifiMac } }, std::pair { ethernetMac, "10.0.0.5" } },
            ChoiceCase { "WirelessByUdevName", { upAt("wlp3s0", "192.168.1.20"), upAt("tun0", "10.8.0.2") },
                { { "wlp3s0", wifiMac }, { "tun0", ethernetMac } }, std::pair { wifiMac, "192.168.1.20" } },
            ChoiceCase { "DownIgnored",
                { { .name = "en0", .up = false, .loopback = false, .ipv4 = "10.0.0.1" }, upAt("en1", "10.0.0.2") },
                { { "en0", wifiMac }, { "en1", ethernetMac } }, std::pair { ethernetMac, "10.0.0.2" } },
            ChoiceCase { "LoopbackIgnored",
                { { .name = "en0", .up = true, .loopback = true, .ipv4 = "127.0.0.1" }, upAt("en1", "10.0.0.2") },
                { { "en0", wifiMac }, { "en1", ethernetMac } }, std::pair { ethernetMac, "10.0.0.2" } },
            ChoiceCase { "NothingAtAll", {}, {}, std::nullopt },
            ChoiceCase { "OnlyTheLoopback", { { .name = "lo", .up = true, .loopback = true, .ipv4 = "127.0.0.1" } }, {},
                std::nullopt },
            ChoiceCase { "NamesSortByBytes", { upAt("en2", "10.0.0.2"), upAt("en10", "10.0.0.10") },
                { { "en2", wifiMac }, { "en10", ethernetMac } }, std::pair { ethernetMac, "10.0.0.10" } },
            ChoiceCase { "LastAddressOfAnInterfaceWins",
                { upAt("en0", "10.0.0.1"), upAt("en0", "10.0.0.2"), upAt("en0", "169.254.1.1") },
                { { "en0", wifiMac } }, std::pair { wifiMac, "10.0.0.2" } },
            ChoiceCase { "NoHardwareAddressNotChosen", { upAt("en0", "10.0.0.1"), upAt("en1", "10.0.0.2") },
                { { "en1", ethernetMac } }, std::pair { ethernetMac, "10.0.0.2" } },
            ChoiceCase { "NoHardwareAddressAtAll", { upAt("en0", "10.0.0.1") }, { { "en5", wifiMac } }, std::nullopt }),
        [](const testing::TestParamInfo<ChoiceCase>& tested) { return tested.param.name; });

    // Entries of a getifaddrs list made by hand.
    class FakeInterfaceList {
    public:
        void addIpv4(const char* name, const char* text, unsigned flags)
        {
            sockaddr_in& address = m_ipv4.emplace_back();
            address.sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &address.sin_addr);
            add(name, reinterpret_cast<sockaddr*>(&address), flags);
        }
        void addIpv6(const char* name, const char* text)
        {
            sockaddr_in6& address = m_ipv6.emplace_back();
            address.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, text, &address.sin6_addr);
            add(name, reinterpret_cast<sockaddr*>(&address), IFF_UP);
        }
        void addLink(const char* name, std::vector<unsigned char> hardware)
        {
            sockaddr_ll& link = m_links.emplace_back();
            link.sll_family = AF_PACKET;
            link.sll_halen = static_cast<unsigned char>(hardware.size());
            if (!hardware.empty())
                std::memcpy(link.sll_addr, hardware.data(), std::min(hardware.size(), sizeof link.sll_addr));
            add(name, reinterpret_cast<sockaddr*>(&link), IFF_UP);
        }
        void addWithoutAddress(const char* name) { add(name, nullptr, IFF_UP); }

        const ifaddrs* list() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

    private:
        void add(const char* name, sockaddr* address, unsigned flags)
        {
            ifaddrs& entry = m_entries.emplace_back();
            entry.ifa_name = const_cast<char*>(name);
            entry.ifa_flags = flags;
            entry.ifa_addr = address;
            if (m_entries.size() > 1)
                m_entries[m_entries.size() - 2].ifa_next = &entry;
        }

        // Deques keep the addresses of their elements as they grow.
        std::deque<ifaddrs> m_entries;
        std::deque<sockaddr_in> m_ipv4;
        std::deque<sockaddr_in6> m_ipv6;
        std::deque<sockaddr_ll> m_links;
    };

    TEST(ReadInterfaceList, TakesIpv4EntriesAndEthernetStyleHardwareAddresses)
    {
        FakeInterfaceList fake;
        fake.addLink("lo", { 0, 0, 0, 0, 0, 0 });
        fake.addIpv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
        fake.addLink("eth0", { 0x02, 0xAB, 0xCD, 0x00, 0x00, 0x01 });
        fake.addIpv4("eth0", "10.77.0.1", IFF_UP | IFF_BROADCAST);
        fake.addIpv6("eth0", "fe80::1");
        fake.addIpv4("wlan0", "192.168.1.20", IFF_BROADCAST);
        fake.addLink("tun0", {});
        fake.addLink("ib0", std::vector<unsigned char>(20, 0x11));
        fake.addWithoutAddress("wlan1");

        InterfaceList read = readInterfaceList(fake.list());

        ASSERT_EQ(read.addresses.size(), 3u);
        EXPECT_EQ(read.addresses[0].name, "lo");
        EXPECT_TRUE(read.addresses[0].up && read.addresses[0].loopback);
        EXPECT_EQ(read.addresses[1].name, "eth0");
        EXPECT_EQ(read.addresses[1].ipv4, "10.77.0.1");
        EXPECT_TRUE(read.addresses[1].up && !read.addresses[1].loopback);
        EXPECT_EQ(read.addresses[2].name, "wlan0");
        EXPECT_FALSE(read.addresses[2].up);
        EXPECT_EQ(read.hardware, (HardwareAddresses { { "eth0", "02:ab:cd:00:00:01" } }));
        EXPECT_FALSE(readInterfaceList(nullptr).addresses.size());
    }

} // namespace
} // namespace tessil
