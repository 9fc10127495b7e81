// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/FileKeyStore.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tessil {
namespace {

    namespace fs = std::filesystem;

    const std::string service = "app.tessil.mac.phone-keys";

    mode_t modeOf(const fs::path& path)
    {
        struct stat status { };
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    std::vector<fs::path> entriesUnder(const fs::path& folder)
    {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            entries.push_back(entry.path());
        return entries;
    }

    class FileKeyStoreTest : public testing::Test {
    protected:
        ScratchFolder m_scratch;
        fs::path m_root = m_scratch.path() / "data" / "tessil" / "keys";
        FileKeyStore m_store { m_root };
    };

    TEST_F(FileKeyStoreTest, FoldersAndFilesAreTheUsersAlone)
    {
        // A permissive umask must not widen what the store creates.
        mode_t oldMask = ::umask(0);
        EXPECT_TRUE(m_store.set(toBytes("key"), service, "phone"));
        EXPECT_TRUE(m_store.set(toBytes("key"), service, "phone", "group"));
        ::umask(oldMask);

        EXPECT_EQ(modeOf(m_root), 0700u);
        for (const fs::path& entry : entriesUnder(m_root))
            EXPECT_EQ(modeOf(entry), fs::is_directory(entry) ? 0700u : 0600u) << entry;
    }

    TEST_F(FileKeyStoreTest, TightensFoldersThatAreTooOpen)
    {
        ASSERT_TRUE(m_store.set(toBytes("key"), service, "phone"));
        fs::permissions(m_root, fs::perms(0755));
        for (const fs::path& entry : entriesUnder(m_root))
            fs::permissions(entry, fs::perms(0755));

        EXPECT_TRUE(m_store.set(toBytes("other"), service, "phone2"));
        EXPECT_EQ(modeOf(m_root), 0700u);
        for (const fs::path& entry : entriesUnder(m_root)) {
            if (fs::is_directory(entry)) {
                EXPECT_EQ(modeOf(entry), 0700u) << entry;
            }
        }
    }

    TEST_F(FileKeyStoreTest, UnfinishedWriteLeavesTheOldValue)
    {
        const Bytes old(32, 0x11);
        ASSERT_TRUE(m_store.set(old, service, "phone"));
        const fs::path keyFile = entriesUnder(m_root).back();
        ASSERT_TRUE(fs::is_regular_file(keyFile));

        // A crash between writing the new value and renaming it over the old one leaves this beside the key.
        std::ofstream(keyFile.parent_path() / ".tmp-0123456789abcdef") << "half of a new";
        EXPECT_EQ(m_store.get(service, "phone"), old);
        m_store.migrate(service, "group");
        EXPECT_EQ(m_store.get(service, "phone", "group"), old);

        // A write that fails part-way (the file size limit stops it after 16 bytes) reports failure and leaves
        // the old value and no file of its own.
        struct rlimit oldLimit { };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = oldLimit;
        small.rlim_cur = 16;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = m_store.set(Bytes(32, 0x22), service, "phone");
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(written);
        EXPECT_EQ(m_store.get(service, "phone"), old);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(keyFile.parent_path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 2u) << "the key and the stray file only";

        // Tidying at start removes the stray file, in a group's folder too, and nothing else.
        for (const fs::path& entry : entriesUnder(m_root)) {
            if (fs::is_directory(entry))
                std::ofstream(entry / ".tmp-fedcba9876543210") << "a key being written";
        }
        m_store.tidy(service);
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp-")) << entry.path();
        EXPECT_EQ(m_store.get(service, "phone"), old);
        EXPECT_EQ(m_store.get(service, "phone", "group"), old);
    }

    TEST_F(FileKeyStoreTest, LongAccountsHaveNamesThatFit)
    {
        for (std::size_t size : { 127u, 128u, 2000u })
            ASSERT_TRUE(m_store.set(toBytes(std::to_string(size)), service, std::string(size, 'x'))) << size;
        for (const fs::path& entry : entriesUnder(m_root))
            EXPECT_LE(entry.filename().native().size(), 255u) << entry;
    }

    TEST_F(FileKeyStoreTest, NoNameLeavesTheRoot)
    {
        const std::vector<std::string> names = { "..", ".", "/", "../../escape", "a/../../b", "", "-", "group-61",
            ".tmp-00", "\n", "ü", std::string("nul\0byte", 8) };
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(m_store.set(toBytes("as account " + name), service, name));
            EXPECT_TRUE(m_store.set(toBytes("as service " + name), name, "phone"));
            EXPECT_TRUE(m_store.set(toBytes("as group " + name), service, "phone", name));
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(m_store.get(service, name), toBytes("as account " + name));
            EXPECT_EQ(m_store.get(name, "phone"), toBytes("as service " + name));
            EXPECT_EQ(m_store.get(service, "phone", name), toBytes("as group " + name));
        }

        std::vector<fs::path> outside;
        for (const auto& entry : fs::recursive_directory_iterator(m_scratch.path())) {
            if (entry.path() != m_root && entry.path().native().rfind(m_root.native() + "/", 0) != 0
                && m_root.native().rfind(entry.path().native() + "/", 0) != 0)
                outside.push_back(entry.path());
        }
        EXPECT_TRUE(outside.empty()) << "written outside the root: " << testing::PrintToString(outside);
    }

    TEST_F(FileKeyStoreTest, DescriptionNamesTheFolder)
    {
        EXPECT_EQ(m_store.description(), "files in " + m_root.native());
    }

    TEST(FileKeyStoreRoot, FollowsTheDataHome)
    {
        struct Row {
            std::optional<std::string> dataHome;
            std::string expected;
        };
        const Row rows[] = {
            { "/data", "/data/tessil/keys" },
            { std::nullopt, "/home/someone/.local/share/tessil/keys" },
            { "", "/home/someone/.local/share/tessil/keys" },
            { "relative/data", "/home/someone/.local/share/tessil/keys" },
        };
        ScopedEnvironment home("HOME", "/home/someone");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.dataHome.value_or("(unset)"));
            ScopedEnvironment dataHome("XDG_DATA_HOME", row.dataHome);
            EXPECT_EQ(FileKeyStore::defaultRoot(), row.expected);
        }
    }

} // namespace
} // namespace tessil
