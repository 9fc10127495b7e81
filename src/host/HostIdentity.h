// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace tessil {

// The hardware and IPv4 address of this computer's wired or wireless network interface, which a phone
// needs to wake it later. Nothing is kept: every call reads the system's interface list afresh.

// One IPv4 entry of the system's interface address list, as far as the choice needs it.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::string ipv4; // dotted decimal
};

// Interface name → hardware address, six lower-case two-digit hexadecimal groups joined by colons.
using HardwareAddresses = std::map<std::string, std::string>;

// Ethernet and Wi-Fi interfaces, by the kernel's and udev's naming: en*, eth*, wl*.
bool isNetworkPortName(std::string_view name);

// Of the qualifying interfaces that are up, not loopback and have an IPv4 address outside 169.254.0.0/16
// (the last such address of an interface counts), the one whose name sorts first byte by byte (en10 before
// en2) among those with a hardware address; absent when there is none.
std::optional<msg::HostInfo> chooseHostInfo(
    const std::vector<InterfaceAddress>& addresses, const HardwareAddresses& hardware);

// What a getifaddrs list says: its IPv4 entries in the list's order (IPv6 is never reported), and the
// Ethernet-style hardware addresses of its link entries, all-zero ones (as of tunnels) left out.
struct InterfaceList {
    std::vector<InterfaceAddress> addresses;
    HardwareAddresses hardware;
};
InterfaceList readInterfaceList(const ifaddrs* list);

HardwareAddresses hardwareAddresses();
std::optional<msg::HostInfo> hostInfo();

} // namespace tessil
