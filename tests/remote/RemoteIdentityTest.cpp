// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace tessil {
namespace {

    mode_t modeOf(const std::filesystem::path& path)
    {
        struct stat status { };
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 0777;
    }

    class RemoteIdentityTest : public testing::Test {
    protected:
        std::string folder() const { return (m_scratch.path() / "config/tessil-remote").string(); }

        ScratchFolder m_scratch;
    };

    TEST_F(RemoteIdentityTest, MakesTheDeviceIdentifierOnceInAPrivateFolder)
    {
        auto first = RemoteIdentity(folder()).deviceID();
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(
            std::regex_match(*first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << *first;
        EXPECT_EQ(RemoteIdentity(folder()).deviceID(), first);

        EXPECT_EQ(modeOf(folder()), 0700u);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u);
        }
    }

    TEST_F(RemoteIdentityTest, KeepsOneKeyPerComputerUntilRemoved)
    {
        RemoteIdentity identity(folder());
        const SymmetricKey a(std::array<std::uint8_t, 32> { 1 });
        const SymmetricKey b(std::array<std::uint8_t, 32> { 2 });
        EXPECT_FALSE(identity.key("MAC-A"));
        ASSERT_TRUE(identity.storeKey("MAC-A", a));
        ASSERT_TRUE(identity.storeKey("MAC-B", b));
        EXPECT_EQ(RemoteIdentity(folder()).key("MAC-A"), a);
        EXPECT_EQ(RemoteIdentity(folder()).key("MAC-B"), b);

        identity.removeKey("MAC-A");
        EXPECT_FALSE(RemoteIdentity(folder()).key("MAC-A"));
        EXPECT_EQ(RemoteIdentity(folder()).key("MAC-B"), b);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u);
        }
    }

    TEST_F(RemoteIdentityTest, DatagramCountersGrowAcrossRunsAndBlocksPerComputer)
    {
        std::vector<std::uint64_t> counters;
        // Each run takes a few counters and ends, as the program does, without giving the rest back.
        for (int run = 0; run < 3; ++run) {
            auto counter = RemoteIdentity(folder()).counter("MAC-A");
            for (int i = 0; i < 3; ++i) {
                auto next = counter.next();
                ASSERT_TRUE(next);
                counters.push_back(*next);
            }
        }
        EXPECT_EQ(counters.front(), 1u);
        for (std::size_t i = 1; i < counters.size(); ++i)
            EXPECT_LT(counters[i - 1], counters[i]) << "at " << i;

        // A run that outgrows its block records the next one before using it.
        auto counter = RemoteIdentity(folder()).counter("MAC-A");
        std::uint64_t last = 0;
        for (std::uint64_t i = 0; i < DatagramCounter::blockSize + 5; ++i) {
            auto next = counter.next();
            ASSERT_TRUE(next);
            ASSERT_GT(*next, last);
            last = *next;
        }
        auto later = RemoteIdentity(folder()).counter("MAC-A").next();
        ASSERT_TRUE(later);
        EXPECT_GT(*later, last);

        // Another computer counts on its own.
        EXPECT_EQ(RemoteIdentity(folder()).counter("MAC-B").next(), 1u);
    }

    TEST_F(RemoteIdentityTest, RunsAtTheSameTimeNeverShareACounter)
    {
        constexpr int runs = 6;
        constexpr int blocksEach = 15;
        std::vector<std::vector<std::uint64_t>> taken(runs);
        std::vector<std::thread> threads;
        for (int run = 0; run < runs; ++run) {
            threads.emplace_back([&, run] {
                // Each reservation as a new run does it: a fresh counter that takes a block.
                for (int i = 0; i < blocksEach; ++i) {
                    if (auto next = RemoteIdentity(folder()).counter("MAC-A").next())
                        taken[run].push_back(*next);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        std::set<std::uint64_t> all;
        for (const auto& counters : taken) {
            EXPECT_EQ(counters.size(), std::size_t(blocksEach));
            all.insert(counters.begin(), counters.end());
        }
        EXPECT_EQ(all.size(), std::size_t(runs * blocksEach));
    }

    TEST_F(RemoteIdentityTest, AFolderThatCannotBeMadeGivesNoIdentifierAndNoCounter)
    {
        // A file where the folder's parent should be: no one, root included, can make the folder.
        std::FILE* file = std::fopen((m_scratch.path() / "file").c_str(), "w");
        ASSERT_TRUE(file);
        std::fclose(file);
        const std::string blocked = (m_scratch.path() / "file/tessil-remote").string();
        EXPECT_FALSE(RemoteIdentity(blocked).deviceID());
        EXPECT_FALSE(RemoteIdentity(blocked).counter("MAC-A").next());
        EXPECT_FALSE(RemoteIdentity(blocked).storeKey("MAC-A", SymmetricKey(std::array<std::uint8_t, 32> {})));
    }

} // namespace
} // namespace tessil
