// SPDX-License-Identifier: GPL-3.0-or-later
// Finding hosts as the other machine on the network. Runs inside scripts/netns-pair.sh run --avahi: each test
// has a pair of namespaces with an Avahi daemon on either side; services are advertised on side a by
// tessil_advertise_probe (the real advertiser), and the test looks for them through side b's daemon.
#include "platform/avahi/AvahiBrowser.h"

#include "ChildProcess.h"
#include "NetnsPair.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <sched.h>
#include <set>

#ifndef TESSIL_ADVERTISE_PROBE
#error "TESSIL_ADVERTISE_PROBE must name the probe executable"
#endif

namespace tessil {

// Calls browseServices and resolveService in this process and compares their results with what
// probes on side a advertise. Environment variables name a namespace pair made before the run, and
// the fixture moves the process itself to side b, so lookups go through b's daemon. That pair is
// shared by the tests, so the fixture notes which daemons a test changed and starts them again
// afterwards. Lookups run an event loop, which lets a test use a timer to change the network in
// the middle of one. GoogleTest calls PrintTo to show a service when a comparison fails.
void PrintTo(const FoundService& service, std::ostream* out)
{
    *out << '"' << service.name << "\" " << service.address << " " << service.port;
}

namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    // Has to equal the type the probe advertises, which it takes from tessilServiceType; with
    // another value the lookups would find nothing.
    const std::string type = "_tessil._tcp";
    // Compared with the whole error text, so a change to the browser's wording has to be made here
    // too.
    const std::string daemonMissing
        = "Avahi is not running (avahi-daemon): hosts cannot be found by name; use --host and --port";

    std::string environment(const char* name)
    {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null. Unset and empty both become "", which SetUp rejects.
        const char* value = std::getenv(name);
        return value ? value : "";
    }

    std::chrono::milliseconds since(Clock::time_point start)
    {
        // The cast cuts off fractions: 999.9 ms counts as 999 ms, so a check for at least 1 s does
        // not pass by rounding.
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    // SetUp changes the environment and namespace of the whole process, and these changes outlast
    // the test. Repeating them for the next test is harmless, as the values are the same
    // throughout a run.
    class AvahiBrowserTest : public testing::Test {
    protected:
        void SetUp() override
        {
            m_busA = environment("TESSIL_BUS_A");
            m_busB = environment("TESSIL_BUS_B");
            m_pair = environment("TESSIL_NETNS_B");
            // The check for "-b" also guarantees at least two characters, so the subtraction below
            // cannot wrap around.
            ASSERT_FALSE(m_busA.empty() || m_busB.empty() || !m_pair.ends_with("-b"))
                << "run through scripts/netns-pair.sh run --avahi";
            // Keeps the name both sides share: "pair-b" becomes "pair", and the sides are then
            // named by adding "-a" or "-b".
            m_pair.resize(m_pair.size() - 2);
            // This process is the machine on side b: its Avahi client talks to b's daemon, and the interfaces
            // the daemon names are b's.
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_busB.c_str(), 1);
            int netns = ::open(("/run/netns/" + m_pair + "-b").c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves the calling thread, and threads it starts later inherit the namespace,
            // so this has to come before the first lookup.
            bool entered = netns >= 0 && ::setns(netns, CLONE_NEWNET) == 0;
            // The descriptor is needed just for the switch: the thread stays in the namespace
            // after it is closed. Closing comes before the ASSERT, which would leave the function
            // on failure.
            if (netns >= 0)
                ::close(netns);
            ASSERT_TRUE(entered) << "cannot enter the network namespace " << m_pair << "-b";
        }

        // Advertised by side a once this returns.
        std::unique_ptr<Child> advertise(const std::string& name, std::uint16_t port)
        {
            auto advertiser = std::make_unique<Child>(
                std::vector<std::string> { TESSIL_ADVERTISE_PROBE, name, std::to_string(port) }, m_busA);
            // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
            // line must carry the exact name, so a service renamed after a collision fails here.
            EXPECT_TRUE(advertiser->waitForLine("advertised\t" + name)) << advertiser->transcript();
            return advertiser;
        }

        // A side's daemon stopped, or started again speaking "ipv4", "ipv6" or "both". Every side changed gets
        // its daemon for IPv4 back after the test, for the tests that follow in the same run.
        void stopAvahi(char side)
        {
            // Noted before the script runs, so TearDown restores the side even if stopping fails
            // halfway.
            m_changed.insert(side);
            std::string log;
            ASSERT_TRUE(script("avahi-stop", side, log)) << log;
        }
        void restartAvahi(char side, const std::string& protocols)
        {
            stopAvahi(side);
            std::string log;
            // This is the same start command TearDown uses, with the protocols added as its last
            // word.
            ASSERT_TRUE(script("avahi-start", side, log, protocols)) << log;
        }

        void TearDown() override
        {
            std::string log;
            // Stops first because the daemon may be running with other protocols. It may also be
            // stopped already, as after WithoutTheDaemonSaysWhyAtOnce, so avahi-stop has to
            // succeed in that case too.
            for (char side : m_changed)
                EXPECT_TRUE(script("avahi-stop", side, log) && script("avahi-start", side, log)) << log;
        }

        bool script(const std::string& command, char side, std::string& log, const std::string& more = {})
        {
            // The words are joined with spaces and not quoted, as in "avahi-start pair a ipv6"
            // after the script's path, so none of them may contain a space.
            return runCommand(
                std::string(TESSIL_NETNS_SCRIPT) + " " + command + " " + m_pair + " " + side + " " + more, log);
        }

        std::string m_busA, m_busB, m_pair;
        // A set, so a side that was stopped and restarted several times is restored once.
        std::set<char> m_changed;
    };

    TEST_F(AvahiBrowserTest, FindsTheNameAddressAndPortOfAHostOnTheNetwork)
    {
        // Dots, a backslash and non-ASCII letters: the name as people see it, not its DNS escaping.
        const std::string name = "Zoë’s Desk. \\ (Test)";
        auto advertiser = advertise(name, 45678);
        const FoundService expected { name, "10.77.0.1", 45678 };

        // First, while side b's daemon has nothing about it in its cache yet.
        auto start = Clock::now();
        auto resolved = resolveService(type, name, 5s);
        auto took = since(start);
        ASSERT_TRUE(resolved) << resolved.error().text;
        EXPECT_EQ(*resolved, expected);
        // The limit of 2 s lies well below the 5 s allowed, so a lookup that sat out its full wait
        // would fail here.
        EXPECT_LT(took, 2s) << "returns once resolved, not after the whole wait";

        auto found = browseServices(type, 1500ms);
        ASSERT_TRUE(found) << found.error().text;
        // Comparing the whole list also shows that the service is listed once.
        EXPECT_EQ(*found, std::vector<FoundService> { expected });
    }

    TEST_F(AvahiBrowserTest, ListsEveryServiceSortedByNameAndResolvesTheOneAskedFor)
    {
        // "Study" is advertised before "Attic", so a list in order of arrival would differ from
        // the sorted one expected below.
        auto study = advertise("Study", 45001);
        auto attic = advertise("Attic", 45002);

        auto found = browseServices(type, 1500ms);
        ASSERT_TRUE(found) << found.error().text;
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between the macro's arguments.
        EXPECT_EQ(
            *found, (std::vector<FoundService> { { "Attic", "10.77.0.1", 45002 }, { "Study", "10.77.0.1", 45001 } }));

        auto resolved = resolveService(type, "Study", 5s);
        ASSERT_TRUE(resolved) << resolved.error().text;
        EXPECT_EQ(*resolved, (FoundService { "Study", "10.77.0.1", 45001 }));
    }

    TEST_F(AvahiBrowserTest, ANameNobodyAdvertisesIsNotFoundOnceTheWaitIsOver)
    {
        auto advertiser = advertise("Desk", 45003);

        // Near misses of "Desk": the form of an alternative name, a prefix, and the name with a
        // space added. They show that names are compared whole and not trimmed.
        for (const std::string& name : { std::string("Desk #2"), std::string("Des"), std::string("Desk ") }) {
            SCOPED_TRACE(name);
            auto start = Clock::now();
            auto resolved = resolveService(type, name, 1s);
            auto took = since(start);
            ASSERT_FALSE(resolved) << resolved->name;
            EXPECT_EQ(resolved.error().kind, BrowseError::Kind::notFound);
            EXPECT_EQ(resolved.error().text, "No host named \"" + name + "\" answered on the local network within 1 s");
            // The lookup must use the full second, since a host could still answer until then, but
            // must not run much beyond it.
            EXPECT_GE(took, 1s);
            EXPECT_LT(took, 2s);
        }

        // Browsing that finds nothing succeeds with an empty list, whereas resolving a name that
        // is not there gives the error notFound.
        auto other = browseServices("_tessil-other._tcp", 1s);
        ASSERT_TRUE(other) << other.error().text;
        EXPECT_TRUE(other->empty());
    }

    TEST_F(AvahiBrowserTest, AServiceWithdrawnWhileBrowsingIsNotListed)
    {
        auto kept = advertise("Kept", 45004);
        auto withdrawn = advertise("Withdrawn", 45005);
        // Withdrawn with goodbye packets once the browser has seen and resolved it.
        QTimer::singleShot(700ms, [&] { withdrawn->closeInput(); });

        // The timer set above fires inside this call's event loop. At 700 ms of 2 s it leaves 1.3
        // s for the goodbye to arrive before the list is returned.
        auto found = browseServices(type, 2s);
        ASSERT_TRUE(found) << found.error().text;
        // Shows that the timer did fire and the probe withdrew normally, so the shorter list below
        // has the intended cause.
        EXPECT_EQ(withdrawn->exitStatus(5s), 0);
        EXPECT_EQ(*found, std::vector<FoundService> { (FoundService { "Kept", "10.77.0.1", 45004 }) });
    }

    TEST_F(AvahiBrowserTest, PrefersIpv4AndGivesAnIpv6LinkLocalAddressWithItsInterface)
    {
        // Both daemons have to speak both protocols, or there would be no choice between addresses
        // to test.
        restartAvahi('b', "both");
        restartAvahi('a', "both");
        auto advertiser = advertise("Desk", 45007);
        const FoundService overIpv4 { "Desk", "10.77.0.1", 45007 };

        auto found = browseServices(type, 1500ms);
        ASSERT_TRUE(found) << found.error().text;
        // The service is reachable over two protocols but must be listed once, with its IPv4
        // address.
        EXPECT_EQ(*found, std::vector<FoundService> { overIpv4 });
        auto resolved = resolveService(type, "Desk", 5s);
        ASSERT_TRUE(resolved) << resolved.error().text;
        EXPECT_EQ(*resolved, overIpv4);

        // Side a on IPv6 alone: reachable only at its link-local address, through b's eth0.
        std::string shown;
        ASSERT_TRUE(runCommand("ip -n " + m_pair + "-a -6 -o address show dev eth0 scope link", shown)) << shown;
        auto start = shown.find("fe80::");
        ASSERT_NE(start, std::string::npos) << shown;
        // From "inet6 fe80::1/64 scope link" this takes "fe80::1", the text between the start
        // found above and the next slash, and adds "%eth0". A link-local address is of use just
        // together with the interface of the machine that connects.
        const FoundService overIpv6 { "Desk", shown.substr(start, shown.find('/', start) - start) + "%eth0", 45007 };
        restartAvahi('a', "ipv6");
        // The same probe is still running and publishes again on its own after the restart.
        // Waiting for its line keeps the lookup from starting too early.
        ASSERT_TRUE(advertiser->waitForLine("advertised\tDesk")) << advertiser->transcript();

        resolved = resolveService(type, "Desk", 5s);
        ASSERT_TRUE(resolved) << resolved.error().text;
        EXPECT_EQ(*resolved, overIpv6);
        found = browseServices(type, 1500ms);
        ASSERT_TRUE(found) << found.error().text;
        EXPECT_EQ(*found, std::vector<FoundService> { overIpv6 });
    }

    TEST_F(AvahiBrowserTest, WithoutTheDaemonSaysWhyAtOnce)
    {
        // The service exists on side a, so the errors below come from b's stopped daemon and not
        // from an empty network.
        auto advertiser = advertise("Desk", 45006);
        stopAvahi('b');

        auto start = Clock::now();
        auto found = browseServices(type, 2s);
        auto resolved = resolveService(type, "Desk", 2s);
        // Both lookups together must stay under 1 s, though they were allowed 2 s each: neither
        // may wait for a daemon that is not there.
        EXPECT_LT(since(start), 1s);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, BrowseError::Kind::unavailable);
        EXPECT_EQ(found.error().text, daemonMissing);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().kind, BrowseError::Kind::unavailable);
        EXPECT_EQ(resolved.error().text, daemonMissing);
    }

    TEST_F(AvahiBrowserTest, TheDaemonStoppingWhileBrowsingEndsTheLook)
    {
        // Runs inside the event loop of browseServices, so the daemon disappears after the look
        // has begun.
        QTimer::singleShot(300ms, [&] { stopAvahi('b'); });
        auto start = Clock::now();
        auto found = browseServices(type, 10s);
        // Less than the 10 s asked for, which shows that the lost daemon ended the look. The
        // margin has to cover the time the stop script takes, as it runs within this call.
        EXPECT_LT(since(start), 8s);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, BrowseError::Kind::unavailable);
        // Differs from daemonMissing on purpose: a daemon lost midway is told apart from one that
        // was not running at the start, though the error kind is the same.
        EXPECT_EQ(found.error().text,
            "Avahi stopped (avahi-daemon) while looking for hosts: hosts cannot be found by name; use --host and "
            "--port");
    }

    // libdbus reads the system bus address once per process: the lookups run in a fresh one.
    TEST(AvahiBrowserWithoutBus, SaysWhyAtOnce)
    {
        // In this style GoogleTest runs the test program anew for the child instead of just
        // forking, so libdbus has read no address yet. The child comes through this test again and
        // sets the variable itself.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessil/bus.socket", 1);
        // The child can report back through its exit code and error stream alone: 0 stands for two
        // quick "unavailable" errors, and the two lines carry their texts. The pattern is anchored
        // at both ends, so further output would fail the test.
        EXPECT_EXIT(
            {
                auto start = Clock::now();
                auto found = browseServices(type, 2s);
                auto resolved = resolveService(type, "Desk", 2s);
                bool quick = since(start) < 1s;
                bool unavailable = !found && found.error().kind == BrowseError::Kind::unavailable && !resolved
                    && resolved.error().kind == BrowseError::Kind::unavailable;
                std::fprintf(stderr, "%s\n%s\n", found ? "found" : found.error().text.c_str(),
                    resolved ? "resolved" : resolved.error().text.c_str());
                std::exit(quick && unavailable ? 0 : 1);
            },
            testing::ExitedWithCode(0),
            "^The system D-Bus, through which Avahi is reached, is not running: hosts cannot be found by name; use "
            "--host and --port\n"
            "The system D-Bus, through which Avahi is reached, is not running: hosts cannot be found by name; use "
            "--host and --port\n$");
    }

} // namespace
} // namespace tessil

// The lookups run a local Qt event loop.
int main(int argc, char** argv)
{
    // Has to exist before the tests run, because Qt's event loops and timers need an application
    // object. The child of the death test passes through here too and gets its own.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
