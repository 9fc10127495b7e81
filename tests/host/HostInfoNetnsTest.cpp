// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostIdentity.h"

#include "NetnsPair.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // The real system calls, in a network namespace that this test makes: its eth0 is the answer; an en1
    // that is down and an en9 with only a link-local address sort before it but do not qualify.
    TEST(HostInfoInNamespace, ReadsTheSystemsInterfaces)
    {
        NetnsPair pair;
        ASSERT_TRUE(pair.isUp()) << "cannot make the network namespaces: " << pair.log();
        const std::string ns = pair.namespaceName('a');
        std::string log;
        ASSERT_TRUE(runCommand("ip -n " + ns + " link add en1 type veth peer name en9 && ip -n " + ns
                + " address add 10.9.9.9/24 dev en1 && ip -n " + ns + " address add 169.254.7.7/16 dev en9 && ip -n "
                + ns + " link set en9 up",
            log))
            << log;

        std::string answer = runInNamespace(ns, [] {
            auto info = hostInfo();
            if (!info)
                return std::string("absent");
            std::string text = info->mac;
            for (const std::string& ipv4 : info->ipv4)
                text += " " + ipv4;
            return text + " | " + hardwareAddresses().at("eth0");
        });

        EXPECT_EQ(answer, "02:00:00:00:00:01 10.77.0.1 | 02:00:00:00:00:01");
    }

} // namespace
} // namespace tessil
