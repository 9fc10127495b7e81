// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostIdentity.h"

#include <algorithm>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace tessil {

namespace {

    // Finds the pair of hardware and IPv4 address to report for this computer. hostInfo fetches
    // the system's interface list, readInterfaceList copies what matters into IPv4 entries and a
    // map of hardware addresses, and chooseHostInfo joins the two by interface name. The last two
    // work only on their arguments, so they can be run on a list built by hand.
    struct FreeInterfaceList {
        void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
    };
    using InterfaceListPtr = std::unique_ptr<ifaddrs, FreeInterfaceList>;

    // Absent when the call fails or there is no interface at all.
    InterfaceListPtr systemInterfaceList()
    {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return nullptr;
        return InterfaceListPtr(list);
    }

    std::optional<std::string> numericHost(const sockaddr* address)
    {
        char host[NI_MAXHOST] = {};
        // The length given is that of an IPv4 address, so callers must pass AF_INET only.
        // NI_NUMERICHOST yields the dotted form without a name lookup.
        if (::getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            return std::nullopt;
        return std::string(host);
    }

    std::optional<std::string> hardwareText(const sockaddr_ll& link)
    {
        // Only the six-byte addresses of Ethernet and Wi-Fi can be woken by a magic packet.
        if (link.sll_halen != 6)
            return std::nullopt;
        const auto* bytes = link.sll_addr;
        if (std::all_of(bytes, bytes + 6, [](unsigned char byte) { return byte == 0; }))
            return std::nullopt;
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < 6; ++i) {
            if (i > 0)
                text += ':';
            // High half first, and both halves are written even when zero: 0x0a becomes "0a".
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 0xf];
        }
        return text;
    }

} // namespace

bool isNetworkPortName(std::string_view name)
{
    // Only the start of the name counts: "enp3s0" and "wlan0" pass, "lo" and "docker0" do not.
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

std::optional<msg::HostInfo> chooseHostInfo(
    const std::vector<InterfaceAddress>& addresses, const HardwareAddresses& hardware)
{
    // Ordered by the names' bytes, as std::string compares them.
    std::map<std::string, std::string> ipv4ByName;
    for (const InterfaceAddress& entry : addresses) {
        // Filtering comes before the store, so a link-local address listed later cannot replace a
        // usable one of the same interface.
        if (!entry.up || entry.loopback || !isNetworkPortName(entry.name) || entry.ipv4.starts_with("169.254."))
            continue;
        ipv4ByName[entry.name] = entry.ipv4;
    }
    // An interface without a hardware address is passed over, not treated as failure: with eth0
    // and wlan0 both up but only wlan0 in `hardware`, wlan0 is chosen.
    for (const auto& [name, ipv4] : ipv4ByName) {
        if (auto found = hardware.find(name); found != hardware.end())
            return msg::HostInfo { .mac = found->second, .ipv4 = { ipv4 } };
    }
    return std::nullopt;
}

InterfaceList readInterfaceList(const ifaddrs* list)
{
    InterfaceList result;
    // An interface has a separate entry for each of its addresses, so its IPv4 and hardware
    // address arrive in different rounds and meet again only by name.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs leaves ifa_addr null for an interface without an address, and the family is
        // read through it next.
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            if (auto ipv4 = numericHost(entry->ifa_addr)) {
                result.addresses.push_back({
                    .name = entry->ifa_name,
                    .up = (entry->ifa_flags & IFF_UP) != 0,
                    .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                    .ipv4 = std::move(*ipv4),
                });
            }
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            // The AF_PACKET family is what makes this cast valid.
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (auto text = hardwareText(*link))
                result.hardware[entry->ifa_name] = std::move(*text);
        }
    }
    return result;
}

HardwareAddresses hardwareAddresses()
{
    InterfaceListPtr list = systemInterfaceList();
    // A failed read gives an empty map, which callers cannot tell from finding no hardware
    // address.
    return list ? readInterfaceList(list.get()).hardware : HardwareAddresses {};
}

std::optional<msg::HostInfo> hostInfo()
{
    InterfaceListPtr list = systemInterfaceList();
    if (!list)
        return std::nullopt;
    // The result holds its own strings, so it does not depend on the system's list staying
    // allocated.
    InterfaceList interfaces = readInterfaceList(list.get());
    return chooseHostInfo(interfaces.addresses, interfaces.hardware);
}

} // namespace tessil
