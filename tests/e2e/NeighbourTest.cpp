// SPDX-License-Identifier: GPL-3.0-or-later
// tessil as a hostile neighbour meets it: the real program on loopback, with few descriptors, while the test holds
// idle connections, floods it with hellos or parks unfinished frames from other loopback addresses (all of 127/8
// reaches it), and tessil-remote reconnects and pairs through all of it. Each test prints what it measured.
#include "Program.h"
#include "ScratchFolder.h"

#include "core/crypto/Handshake.h"
#include "core/crypto/SecureSession.h"
#include "core/crypto/X25519KeyPair.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef TESSIL_EXECUTABLE
#error "TESSIL_EXECUTABLE must name the tessil program"
#endif
#ifndef TESSIL_REMOTE_EXECUTABLE
#error "TESSIL_REMOTE_EXECUTABLE must name the tessil-remote program"
#endif
#ifndef SS_EXECUTABLE
#error "SS_EXECUTABLE must name ss"
#endif
#ifndef PRLIMIT_EXECUTABLE
#error "PRLIMIT_EXECUTABLE must name prlimit"
#endif

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    // One bound for every wait on another program: a line from tessil, a pairing's exit, or a
    // whole run of tessil-remote, tessil phones or ss.
    constexpr auto lineLimit = 20s;
    // The hard limit tessil runs under: raising its soft limit cannot help, so the spare descriptors must.
    constexpr int descriptorLimit = 64;

    std::string neighbour(int n)
    {
        return "127.0.0." + std::to_string(n);
    }

    // A blocking TCP connection from the address to tessil; -1 when it cannot be made.
    int connectFrom(const std::string& from, int port)
    {
        // The tests start other programs while they hold these sockets. Without close-on-exec a
        // child could inherit a copy and keep the connection open after the test closes its own.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // The port stays zero, so the kernel picks a free one and only the source address is
        // fixed.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        // Two seconds bound each blocking call; on Linux the send limit covers connect as well.
        // Without them a silent tessil could hang a test or keep the flood thread from seeing its
        // stop flag.
        timeval limit { .tv_sec = 2, .tv_usec = 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The bind has to come before the connect, because connecting an unbound socket lets the
        // kernel choose the source address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            return -1;
        }
        // The caller now owns the descriptor: it closes it itself or hands it to m_held.
        return fd;
    }

    // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a connection tessil
    // has already dropped into a false return, where SIGPIPE would by default end the test
    // process.
    bool sendAll(int fd, const Bytes& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Reads until a 0x0A; false when the connection ends or stays silent first.
    bool readLine(int fd)
    {
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1) {
            if (byte == '\n')
                return true;
        }
        return false;
    }

    // Builds the opening line of a handshake. It carries only a commitment to the public key; the
    // key itself follows in the Reveal, so a caller that goes on must reveal this same key.
    Bytes helloLine(const std::string& deviceID, const X25519KeyPair& key)
    {
        const Bytes pub(key.publicKey().begin(), key.publicKey().end());
        const auto digest = SecureSession::commitment(pub);
        return *Handshake(hs::Hello { .version = tessilProtocolVersion,
                              .deviceID = deviceID,
                              .deviceName = "Neighbour",
                              .commit = Bytes(digest.begin(), digest.end()) })
                    .line();
    }

    // Reads the VmRSS line of /proc. For "VmRSS:   20480 kB" the text after the six-character
    // label goes to stol, which skips the blanks, stops before the unit and gives 20480. The
    // result is -1 when the file or the line is missing.
    long residentKilobytes(pid_t pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:"))
                return std::stol(line.substr(6));
        }
        return -1;
    }

    // Failed attempts count towards the mean and the slowest time too. Ten attempts totalling 1259
    // ms print a mean of 125 ms, since the division drops the fraction; with no attempts the mean
    // is printed as 0.
    struct Timing {
        int attempts = 0;
        int succeeded = 0;
        Clock::duration slowest {};
        Clock::duration total {};

        std::string summary() const
        {
            using std::chrono::duration_cast;
            using std::chrono::milliseconds;
            return std::to_string(succeeded) + " of " + std::to_string(attempts) + " succeeded, mean "
                + std::to_string(attempts ? duration_cast<milliseconds>(total).count() / attempts : 0) + " ms, slowest "
                + std::to_string(duration_cast<milliseconds>(slowest).count()) + " ms";
        }
    };

    // Each test gets its own fixture, hence a fresh tessil with its own home, port and pairings.
    // Tests call pair before reconnect, because reconnect relies on the identity that pairing left
    // under "phone".
    class Neighbour : public testing::Test {
    protected:
        void SetUp() override
        {
            for (const char* folder : { "host/config", "host/data", "host/run", "phone/config", "second/config" })
                std::filesystem::create_directories(m_home.path() / folder);
            ::chmod((m_home.path() / "host/run").c_str(), 0700);
            // prlimit replaces itself with tessil, so the process ID of m_tessil is tessil's own,
            // which the memory readings depend on. Soft and hard limits are given the same value.
            m_tessil = std::make_unique<Program>("",
                std::vector<std::string> { PRLIMIT_EXECUTABLE,
                    "--nofile=" + std::to_string(descriptorLimit) + ":" + std::to_string(descriptorLimit),
                    TESSIL_EXECUTABLE, "--headless", "--name", "Loop Desk" },
                environment("host"));
            ASSERT_TRUE(m_tessil->started()) << m_tessil->errors();
            // The port is learnt from tessil's own announcement, so "Listening on TCP port 40123"
            // gives 40123. Waiting for this line also keeps a test from connecting too early; if
            // it doesn't come, the fatal assertion skips the test body.
            const std::string listening = "Listening on TCP port ";
            auto line = m_tessil->waitForLine(
                [&](const std::string& candidate) { return candidate.starts_with(listening); }, lineLimit);
            ASSERT_TRUE(line) << m_tessil->transcript();
            m_port = std::stoi(line->substr(listening.size()));
        }

        void TearDown() override
        {
            // Runs after a failed assertion as well, so connections held by one test don't use up
            // descriptors in the next.
            for (int fd : m_held)
                ::close(fd);
            m_tessil.reset();
        }

        // Everything a program stores hangs on who: the same name gives the same home, so a later
        // run finds what an earlier one kept. "host" is tessil's own, and commands that must reach
        // the running tessil have to use it too.
        std::vector<std::string> environment(const std::string& who) const
        {
            const std::string home = (m_home.path() / who).string();
            return {
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "LANG=C.UTF-8",
                "HOME=" + home,
                "XDG_CONFIG_HOME=" + home + "/config",
                "XDG_DATA_HOME=" + home + "/data",
                "XDG_STATE_HOME=" + home + "/state",
                "XDG_RUNTIME_DIR=" + home + "/run",
                "TESSIL_BACKEND=none",
                // No buses: the keys go to files and nothing is advertised.
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/no-system-bus",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-session-bus",
            };
        }

        // Runs tessil-remote to its end. The same who must be used as for pair, as it selects both
        // the device name and the stored identity.
        Outcome remote(const std::string& who, const std::vector<std::string>& arguments)
        {
            std::vector<std::string> command { TESSIL_REMOTE_EXECUTABLE, "--name", "Phone " + who, "--host",
                "127.0.0.1", "--port", std::to_string(m_port) };
            command.insert(command.end(), arguments.begin(), arguments.end());
            return runToEnd("", command, environment(who), lineLimit);
        }

        // Pairs the remote that keeps its identity under who, answering yes on tessil's terminal.
        testing::AssertionResult pair(const std::string& who)
        {
            std::vector<std::string> command { TESSIL_REMOTE_EXECUTABLE, "--name", "Phone " + who, "--host",
                "127.0.0.1", "--port", std::to_string(m_port), "pair" };
            // Started without waiting for its end, because it can't finish until the question on
            // tessil's terminal has been answered below.
            Program pairing("", command, environment(who));
            // Only the start of the line is compared, since the code after it isn't known here.
            // For "second" the line must begin: Pair “Phone second”? Code
            const std::string question = "Pair “Phone " + who + "”? Code ";
            if (!m_tessil->waitForLine([&](const std::string& line) { return line.starts_with(question); }, lineLimit))
                return testing::AssertionFailure() << "no question\n" << m_tessil->transcript() << pairing.transcript();
            m_tessil->write("y\n");
            if (pairing.exitStatus(lineLimit) != 0)
                return testing::AssertionFailure() << pairing.transcript() << m_tessil->transcript();
            return testing::AssertionSuccess();
        }

        // tessil-remote info, count times, each a reconnection that must be admitted.
        Timing reconnect(int count)
        {
            Timing timing;
            for (int attempt = 0; attempt < count; ++attempt) {
                // The time covers the whole run of tessil-remote, process start included, so the
                // figures compare with each other rather than with bare network delay.
                const auto start = Clock::now();
                const auto outcome = remote("phone", { "info" });
                const auto took = Clock::now() - start;
                ++timing.attempts;
                timing.succeeded += outcome.status == 0;
                timing.total += took;
                timing.slowest = std::max(timing.slowest, took);
                // A non-fatal failure, so the remaining attempts are still made and the caller
                // always gets its timing back. The flood test needs that return to reach its join.
                if (outcome.status != 0)
                    ADD_FAILURE() << "attempt " << attempt << ": " << outcome.out << outcome.err;
            }
            return timing;
        }

        // Takes the first key of pairedPhones in tessil's state file, which is the wanted phone as
        // long as only one is paired. Parsing without exceptions turns a missing or broken file
        // into a non-object, and so into an empty result.
        std::string pairedID() const
        {
            std::ifstream file(m_home.path() / "host/state/tessil/state.json");
            auto state = nlohmann::json::parse(file, nullptr, false);
            if (!state.is_object() || !state.contains("pairedPhones") || state["pairedPhones"].empty())
                return {};
            return state["pairedPhones"].begin().key();
        }

        // Declared before m_tessil and so destroyed after it: the folder outlives the program that
        // writes there.
        ScratchFolder m_home;
        std::unique_ptr<Program> m_tessil;
        int m_port = 0;
        // Descriptors a test keeps open until TearDown closes them. One that is put here must not
        // be closed by the test as well.
        std::vector<int> m_held;
    };

    TEST_F(Neighbour, TwoThousandIdleConnectionsUnderSixtyFourDescriptors)
    {
        ASSERT_TRUE(pair("phone"));
        // A baseline taken before the load, to set beside the timing printed under it.
        std::cout << "no attack: paired phone's reconnections " << reconnect(5).summary() << std::endl;
        int opened = 0;
        // Gives up after 20 failures in all, because a connection that gets no answer can cost the
        // full two seconds: at worst about 40 seconds are lost.
        for (int n = 0, failed = 0; n < 2000 && failed < 20; ++n) {
            const int fd = connectFrom(neighbour(2 + n % 50), m_port);
            if (fd >= 0) {
                m_held.push_back(fd);
                // Counts connections the kernel completed. That can happen in the listen queue, so
                // it doesn't show that tessil accepted them.
                ++opened;
            } else {
                ++failed;
            }
        }
        const auto timing = reconnect(10);
        std::cout << "2000 idle connections (" << opened << " opened) under a limit of " << descriptorLimit
                  << " descriptors: paired phone's reconnections " << timing.summary() << std::endl;
        EXPECT_EQ(timing.succeeded, 10);
        EXPECT_TRUE(pair("second")) << "a new phone still pairs";

        // The control socket is still reached.
        std::vector<std::string> phones { TESSIL_EXECUTABLE, "phones" };
        const auto listed = runToEnd("", phones, environment("host"), lineLimit);
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    }

    TEST_F(Neighbour, HelloFloodFromThirteenAddresses)
    {
        ASSERT_TRUE(pair("phone"));
        std::atomic<bool> stop = false;
        std::atomic<int> hellos = 0, answered = 0;
        // The thread uses locals by reference, and destroying a joinable thread ends the process.
        // Nothing between here and the join may therefore leave the test early, which rules out
        // ASSERT macros there.
        std::thread flood([&] {
            auto key = X25519KeyPair::generate();
            for (int round = 0; !stop; ++round) {
                const int fd = connectFrom(neighbour(2 + round % 13), m_port);
                if (fd < 0)
                    continue;
                ++hellos;
                // A new device ID each round makes every hello come from another stranger, though
                // the key stays the same. Any complete line back counts as an answer, whatever it
                // says.
                if (sendAll(fd, helloLine("stranger-" + std::to_string(round), *key)) && readLine(fd))
                    ++answered;
                ::close(fd);
            }
        });
        const auto timing = reconnect(30);
        // The flag is read only at the top of a round, so the join waits for the round in
        // progress. After it both counters are final.
        stop = true;
        flood.join();
        std::cout << "hello flood from 13 addresses (" << hellos << " hellos, " << answered
                  << " answered): paired phone's reconnections " << timing.summary() << std::endl;
        EXPECT_EQ(timing.succeeded, 30);
        // The bound is on the sum over all 13 addresses, not on each one.
        EXPECT_LE(answered, 60) << "pairings stay limited in all";
    }

    TEST_F(Neighbour, HalfFramesParkedUnderTheKnownPhonesID)
    {
        ASSERT_TRUE(pair("phone"));
        const std::string id = pairedID();
        ASSERT_FALSE(id.empty());
        // Read after the pairing, so that memory taken by pairing isn't counted as growth.
        const long before = residentKilobytes(m_tessil->pid());
        long highest = before;
        int parked = 0;
        for (int n = 0; n < 100; ++n) {
            const int fd = connectFrom(neighbour(2 + n % 13), m_port);
            if (fd < 0)
                continue;
            auto key = X25519KeyPair::generate();
            const Bytes pub(key->publicKey().begin(), key->publicKey().end());
            Bytes bytes = helloLine(id, *key);
            // The reveal is sent only after a line has come back. A connection that is refused or
            // stays silent is closed and doesn't count as parked.
            if (!sendAll(fd, bytes) || !readLine(fd)) {
                ::close(fd);
                continue;
            }
            bytes = *Handshake(hs::Reveal { .pub = pub, .hasKey = true }).line();
            // A frame of the largest length, without its last byte.
            const std::uint8_t length[4] = { 0x00, 0x08, 0x00, 0x00 };
            // The length is big-endian: 0x00080000 is 8 × 65536 = 524288 bytes. The resize below
            // adds 524287, one short, so the frame never completes.
            bytes.insert(bytes.end(), std::begin(length), std::end(length));
            bytes.resize(bytes.size() + 524287, 0x5a);
            if (sendAll(fd, bytes)) {
                // Parked means the kernel took every byte; how much tessil has read by then isn't
                // known.
                ++parked;
                m_held.push_back(fd);
            } else {
                ::close(fd);
            }
            highest = std::max(highest, residentKilobytes(m_tessil->pid()));
        }
        const auto timing = reconnect(10);
        highest = std::max(highest, residentKilobytes(m_tessil->pid()));
        std::cout << "100 half-frames of 512 KiB (" << parked << " sent whole): tessil's resident memory "
                  << before / 1024 << " MiB before, " << highest / 1024 << " MiB at most; paired phone's reconnections "
                  << timing.summary() << std::endl;
        EXPECT_EQ(timing.succeeded, 10);
        // Compares growth, not the total: the peak may lie less than 65536 kB, or 64 MiB, above
        // the first reading.
        EXPECT_LT(highest - before, 64 * 1024) << "kilobytes";
    }

    TEST_F(Neighbour, ConnectionsHaveKeepAlive)
    {
        const int fd = connectFrom(neighbour(2), m_port);
        ASSERT_GE(fd, 0);
        m_held.push_back(fd);
        // Both ends of a loopback connection appear in ss. Filtering on tessil's port as the
        // source port leaves only the server's end, and -o adds the timer column searched for
        // below.
        std::vector<std::string> command { SS_EXECUTABLE, "-tnoH", "state", "established", "(", "sport", "=",
            ":" + std::to_string(m_port), ")" };
        Outcome listed;
        // The server side exists once tessil has accepted the connection.
        for (int tries = 0; tries < 50; ++tries) {
            listed = runToEnd("", command, environment("host"), lineLimit);
            if (listed.out.find("timer:(keepalive") != std::string::npos)
                break;
            // Fifty tries with 20 ms between them allow at least a second for the accept; the last
            // listing is what the final check sees.
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(listed.out.find("timer:(keepalive"), std::string::npos) << listed.out << listed.err;
    }

} // namespace
} // namespace tessil
