// SPDX-License-Identifier: GPL-3.0-or-later
// The advertisement as another machine on the network sees it. Each test has a pair of network namespaces
// of its own, each side with its own system bus and, where the test wants it, its own Avahi daemon; the
// advertiser runs in a child process (tessil_advertise_probe) on side a, the browser on side b.
#include "ChildProcess.h"
#include "NetnsPair.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TESSIL_ADVERTISE_PROBE
#error "TESSIL_ADVERTISE_PROBE must name the probe executable"
#endif

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    // Drives the real advertiser in a child process and checks two views of it: the status lines
    // the child prints, and what the Avahi tools on side b report. The fixture makes the
    // namespaces and reads both bus addresses, but starts no daemon, so a test can choose which
    // side has one and when. Steps are ordered by waiting for an expected line, not by sleeping,
    // so a later step can rely on the state the line announced. Helper functions split and
    // unescape the browser's output before names are compared.
    const std::string daemonMissing
        = "not advertised\tNot advertised on the network: the Avahi daemon is not running (avahi-daemon)";

    // avahi-browse -p writes a name's dots and backslashes after a backslash, other bytes as \DDD in decimal.
    std::string unescaped(std::string_view text)
    {
        // For example "Desk\032\0352" becomes "Desk #2": \032 is a space, \035 is "#", and the
        // last 2 is an ordinary character. The two bytes of "ë" arrive as \195\171 and are joined
        // again here.
        std::string plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The bound makes sure that three characters follow the backslash. The cast is needed
            // because std::isdigit is undefined for the negative values a plain char can hold.
            if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                plain += char(std::stoi(std::string(text.substr(i + 1, 3))));
                i += 3;
            } else if (text[i] == '\\' && i + 1 < text.size()) {
                // Steps over the backslash and copies what follows, so "\." gives ".". A backslash
                // that ends the text has nothing after it and is kept by the branch below.
                plain += text[++i];
            } else {
                plain += text[i];
            }
        }
        return plain;
    }

    std::vector<std::string> fields(const std::string& line)
    {
        // Splits the raw line, so it has to run before unescaped(): a semicolon inside a name
        // arrives as \059 and would be taken for a separator if it were decoded first.
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1)
            parts.push_back(line.substr(start, end - start));
        // Whatever follows the last semicolon is a part too, even when empty. "a;;b" gives three
        // parts, "a;" gives two and an empty line gives one.
        parts.push_back(line.substr(start));
        return parts;
    }

    // A line of avahi-browse -p about our service type: "+" found, "-" gone, "=" resolved.
    std::function<bool(const std::string&)> browsed(char event, const std::string& name)
    {
        // Captures by value, because the returned function is used after the arguments of this
        // call are gone.
        return [=](const std::string& line) {
            auto parts = fields(line);
            // The size is checked first so that the indexes are valid. Six fields are enough for
            // "+" and "-" lines, while "=" lines carry the host, address, port and TXT data after
            // them.
            return parts.size() >= 6 && parts[0] == std::string(1, event) && unescaped(parts[3]) == name
                && parts[4] == "_tessil._tcp";
        };
    }

    // Owns the namespace pair for one test. The child processes are locals of the test body, so
    // they are destroyed before the pair they run on.
    class AvahiAdvertiserTest : public testing::Test {
    protected:
        void SetUp() override
        {
            // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on half a
            // network.
            ASSERT_TRUE(m_pair.isUp()) << "cannot make the network namespaces: " << m_pair.log();
            ASSERT_TRUE(m_pair.script("bus", 'a', m_busA)) << m_busA;
            ASSERT_TRUE(m_pair.script("bus", 'b', m_busB)) << m_busB;
            // The script's output becomes the bus address given to the child processes, so a
            // newline left at its end would become part of that address.
            trim(m_busA);
            trim(m_busB);
        }

        static void trim(std::string& text)
        {
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
        }

        void startAvahi(char side)
        {
            std::string log;
            // ASSERT returns from this helper alone: the failure is recorded, but the calling test
            // goes on. The helper has to return void for ASSERT to compile.
            ASSERT_TRUE(m_pair.script("avahi-start", side, log)) << log;
        }
        void stopAvahi(char side)
        {
            std::string log;
            ASSERT_TRUE(m_pair.script("avahi-stop", side, log)) << log;
        }

        std::unique_ptr<Child> advertise(const std::string& name, std::uint16_t port)
        {
            // Unlike browse(), this does not enter a namespace. The bus address decides which
            // side's daemon the probe talks to, and that daemon does the network work.
            return std::make_unique<Child>(
                std::vector<std::string> { TESSIL_ADVERTISE_PROBE, name, std::to_string(port) }, m_busA);
        }

        // Browses on side b for as long as the object lives.
        std::unique_ptr<Child> browse()
        {
            // The -r option makes avahi-browse resolve what it finds. Without it there would be no
            // "=" lines, which the tests wait for.
            return std::make_unique<Child>(std::vector<std::string> { "ip", "netns", "exec", m_pair.namespaceName('b'),
                                               "avahi-browse", "-pr", "_tessil._tcp" },
                m_busB);
        }

        NetnsPair m_pair;
        std::string m_busA, m_busB;
    };

    TEST_F(AvahiAdvertiserTest, AnotherMachineFindsTheNameAndPortUntilWithdrawn)
    {
        startAvahi('a');
        startAvahi('b');
        // Mixes multi-byte letters, dots, a backslash, spaces and parentheses, so both kinds of
        // escape come back through unescaped().
        const std::string name = "Zoë’s Desk. \\ (Test)";
        auto advertiser = advertise(name, 45678);
        ASSERT_TRUE(advertiser->waitForLine("advertised\t" + name)) << advertiser->transcript();

        auto browser = browse();
        auto resolved = browser->waitForLine(browsed('=', name));
        ASSERT_TRUE(resolved) << browser->transcript();
        auto parts = fields(*resolved);
        // Has to be an ASSERT, since the lines below index up to 9. The tenth field is the TXT
        // data, present but empty when the record has no entries.
        ASSERT_EQ(parts.size(), 10u) << *resolved;
        EXPECT_EQ(parts[1], "eth0");
        EXPECT_EQ(parts[2], "IPv4");
        EXPECT_EQ(parts[6], "tessil-a.local");
        EXPECT_EQ(parts[7], "10.77.0.1");
        EXPECT_EQ(parts[8], "45678");
        EXPECT_EQ(parts[9], "") << "the TXT record has entries";

        // A clean exit takes the service off the network at once.
        advertiser->closeInput();
        // Closing the input makes the probe's read return 0. It then withdraws and leaves its
        // event loop, so status 0 shows that it took this path and was not killed.
        EXPECT_EQ(advertiser->exitStatus(10s), 0);
        EXPECT_TRUE(browser->waitForLine(browsed('-', name), 5s)) << browser->transcript();
    }

    TEST_F(AvahiAdvertiserTest, NameTakenElsewhereGetsTheAlternative)
    {
        startAvahi('a');
        startAvahi('b');
        // Holds the name "Desk" on side b with port 9, which differs from the advertiser's port so
        // the two services can be told apart. avahi-publish reports its state on the error stream,
        // hence ChildErrors::read.
        Child other(
            { "ip", "netns", "exec", m_pair.namespaceName('b'), "avahi-publish", "-s", "Desk", "_tessil._tcp", "9" },
            m_busB, ChildErrors::read);
        // The name must be established before the advertiser starts. Otherwise the two would race
        // for it and either could end up renamed.
        ASSERT_TRUE(other.waitForLine([](const std::string& line) {
            return line.starts_with("Established under name 'Desk'");
        })) << other.transcript();

        auto advertiser = advertise("Desk", 45679);
        ASSERT_TRUE(advertiser->waitForLine("advertised\tDesk #2")) << advertiser->transcript();

        auto browser = browse();
        auto resolved = browser->waitForLine(browsed('=', "Desk #2"));
        ASSERT_TRUE(resolved) << browser->transcript();
        EXPECT_EQ(fields(*resolved)[8], "45679");
        EXPECT_EQ(fields(*resolved)[7], "10.77.0.1");
    }

    TEST_F(AvahiAdvertiserTest, WaitsForTheDaemonAndPublishesAgainWhenItReturns)
    {
        // Side a stays without a daemon for now, so the advertiser's first status has to be the
        // refusal.
        startAvahi('b');
        // Longer than a DNS label: cut to 63 bytes, not inside the two-byte "é" that straddles the limit.
        const std::string name = std::string(62, 'x') + "é and more";
        // 62 bytes of "x" and the two of "é" make 64. A cut at 63 would keep half of the letter,
        // so the expected name falls back to 62 bytes.
        const std::string published = std::string(62, 'x');
        auto advertiser = advertise(name, 45680);
        ASSERT_TRUE(advertiser->waitForLine(daemonMissing)) << advertiser->transcript();
        EXPECT_TRUE(advertiser->running()) << "the caller's listener must keep serving";

        startAvahi('a');
        // Nothing asks the advertiser to try again: the same process has to notice the daemon and
        // publish by itself.
        ASSERT_TRUE(advertiser->waitForLine("advertised\t" + published)) << advertiser->transcript();
        auto browser = browse();
        ASSERT_TRUE(browser->waitForLine(browsed('=', published))) << browser->transcript();

        stopAvahi('a');
        ASSERT_TRUE(advertiser->waitForLine(daemonMissing)) << advertiser->transcript();
        EXPECT_TRUE(advertiser->running());

        startAvahi('a');
        ASSERT_TRUE(advertiser->waitForLine("advertised\t" + published)) << advertiser->transcript();
        // This browser has been running since before side a's daemon stopped, and side b's daemon
        // was left up, so it has to report the service as resolved again.
        EXPECT_TRUE(browser->waitForLine(browsed('=', published))) << browser->transcript();
    }

    TEST(AvahiAdvertiserWithoutBus, SaysWhyAndKeepsRunning)
    {
        // Needs no fixture or namespaces, because the bus address points at a socket path that
        // does not exist.
        Child advertiser({ TESSIL_ADVERTISE_PROBE, "Desk", "45681" }, "unix:path=/nonexistent/tessil/bus.socket");
        ASSERT_TRUE(advertiser.waitForLine("not advertised\tNot advertised on the network: the system D-Bus, through "
                                           "which the Avahi daemon is reached, is not running"))
            << advertiser.transcript();
        EXPECT_TRUE(advertiser.running());
        advertiser.closeInput();
        // Withdrawing and quitting must also work when nothing was ever published.
        EXPECT_EQ(advertiser.exitStatus(5s), 0);
    }

} // namespace
} // namespace tessil
