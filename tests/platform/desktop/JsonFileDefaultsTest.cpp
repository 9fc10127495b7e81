// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/JsonFileDefaults.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tessil {
namespace {

    namespace fs = std::filesystem;
    using nlohmann::json;

    mode_t modeOf(const fs::path& path)
    {
        struct stat status { };
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    std::string contentsOf(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), {} };
    }

    std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The kinds that JSON itself tells apart; the library's signed and unsigned integers are one kind here.
    std::string kindOf(const json& value)
    {
        if (value.is_number_integer())
            return "integer";
        if (value.is_number_float())
            return "float";
        return value.type_name();
    }

    class JsonFileDefaultsTest : public testing::Test {
    protected:
        ScratchFolder m_scratch;
        fs::path m_folder = m_scratch.path() / "config" / "tessil";
        fs::path m_path = m_folder / "defaults.json";
    };

    TEST_F(JsonFileDefaultsTest, ValuesComeBackWithTheirJsonTypes)
    {
        const std::vector<std::pair<std::string, json>> values = {
            { "macID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" },
            { "onboarded", true },
            { "scrollPixelsPerNotch", 15 },
            { "negative", -7 },
            { "ratio", 1.5 },
            { "wholeFloat", 2.0 },
            { "nothing", nullptr },
            { "players", json::array({ "spotify", "mpv" }) },
            // A phone name that is a number stays a number: the reader must be able to see it is no text.
            { "pairedPhones", json { { "phone-a", "Anna’s phone" }, { "phone-b", 42 } } },
            { "", "the empty key" },
        };
        {
            JsonFileDefaults defaults(m_path);
            for (const auto& [key, value] : values)
                ASSERT_TRUE(defaults.setValue(key, value)) << key;
        }
        JsonFileDefaults reread(m_path);
        for (const auto& [key, value] : values) {
            SCOPED_TRACE(key);
            auto got = reread.value(key);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, value);
            EXPECT_EQ(kindOf(*got), kindOf(value));
        }
        EXPECT_FALSE(reread.value("declinedMoveToApplications"));
    }

    TEST_F(JsonFileDefaultsTest, ReplacesAndRemovesDurably)
    {
        {
            JsonFileDefaults defaults(m_path);
            ASSERT_TRUE(defaults.setValue("macID", "first"));
            ASSERT_TRUE(defaults.setValue("macID", "second"));
            ASSERT_TRUE(defaults.setValue("onboarded", true));
            ASSERT_TRUE(defaults.removeValue("onboarded"));
            EXPECT_TRUE(defaults.removeValue("never-set"));
            EXPECT_FALSE(defaults.value("onboarded"));
        }
        JsonFileDefaults reread(m_path);
        EXPECT_EQ(reread.value("macID"), json("second"));
        EXPECT_FALSE(reread.value("onboarded"));
        EXPECT_EQ(namesIn(m_folder), std::vector<std::string> { "defaults.json" });
    }

    TEST_F(JsonFileDefaultsTest, FailedWriteLeavesTheOldValue)
    {
        JsonFileDefaults defaults(m_path);
        ASSERT_TRUE(defaults.setValue("macID", "old"));
        const std::string before = contentsOf(m_path);

        // A file size limit below the new file's size makes the write itself fail, even for root.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        rlimit small = oldLimit;
        small.rlim_cur = rlim_t(before.size() + 8);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool written = defaults.setValue("macID", std::string(200, 'n'));
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(written);
        EXPECT_EQ(defaults.value("macID"), json("old"));
        EXPECT_EQ(contentsOf(m_path), before);
        EXPECT_EQ(namesIn(m_folder), std::vector<std::string> { "defaults.json" }) << "temporary file left behind";
        EXPECT_EQ(JsonFileDefaults(m_path).value("macID"), json("old"));
    }

    TEST_F(JsonFileDefaultsTest, WriteFailsWhenTheFolderCannotBeMade)
    {
        std::ofstream(m_scratch.path() / "config") << "a file where the folder should be";
        JsonFileDefaults defaults(m_path);
        EXPECT_FALSE(defaults.setValue("onboarded", true));
        EXPECT_FALSE(defaults.value("onboarded"));
    }

    TEST_F(JsonFileDefaultsTest, FolderAndFileAreTheUsersAlone)
    {
        // A permissive umask must not widen what is created.
        mode_t oldMask = ::umask(0);
        bool written = JsonFileDefaults(m_path).setValue("macID", "id");
        ::umask(oldMask);
        ASSERT_TRUE(written);
        EXPECT_EQ(modeOf(m_folder.parent_path()), 0700u);
        EXPECT_EQ(modeOf(m_folder), 0700u);
        EXPECT_EQ(modeOf(m_path), 0600u);
    }

    TEST_F(JsonFileDefaultsTest, UnreadableFileIsKeptAsideAndTreatedAsEmpty)
    {
        const std::vector<std::pair<std::string, std::string>> cases = {
            { "not JSON", "{\"macID\": \"cut off" },
            { "an array", "[\"macID\"]" },
            { "a text", "\"macID\"" },
            { "empty", "" },
        };
        for (const auto& [label, contents] : cases) {
            SCOPED_TRACE(label);
            fs::create_directories(m_folder);
            std::ofstream(m_path, std::ios::binary) << contents;
            fs::path aside = m_path;
            aside += ".bad";

            testing::internal::CaptureStderr();
            JsonFileDefaults defaults(m_path);
            std::string warning = testing::internal::GetCapturedStderr();

            EXPECT_FALSE(defaults.value("macID"));
            EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
            EXPECT_NE(warning.find(aside.string()), std::string::npos) << warning;
            EXPECT_FALSE(fs::exists(m_path));
            EXPECT_EQ(contentsOf(aside), contents);

            ASSERT_TRUE(defaults.setValue("onboarded", true));
            EXPECT_EQ(JsonFileDefaults(m_path).value("onboarded"), json(true));
            EXPECT_EQ(contentsOf(aside), contents) << "a write must not touch the file kept aside";
            fs::remove_all(m_folder);
        }
    }

    TEST_F(JsonFileDefaultsTest, ReadableFileIsLeftAlone)
    {
        fs::create_directories(m_folder);
        std::ofstream(m_path) << R"({"macID": "hand-edited", "extra": {"kept": [1, 2]}})";
        testing::internal::CaptureStderr();
        JsonFileDefaults defaults(m_path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(defaults.value("macID"), json("hand-edited"));
        ASSERT_TRUE(defaults.setValue("onboarded", false));
        EXPECT_EQ(JsonFileDefaults(m_path).value("extra"), json::parse(R"({"kept": [1, 2]})"));
        EXPECT_FALSE(fs::exists(m_path.string() + ".bad"));
    }

    TEST(JsonFileDefaultsPath, FollowsTheXdgConfigFolder)
    {
        ScopedEnvironment home("HOME", "/home/someone");
        {
            ScopedEnvironment config("XDG_CONFIG_HOME", "/tmp/elsewhere");
            EXPECT_EQ(JsonFileDefaults::defaultPath(), "/tmp/elsewhere/tessil/defaults.json");
        }
        {
            // Relative values are to be ignored.
            ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
            EXPECT_EQ(JsonFileDefaults::defaultPath(), "/home/someone/.config/tessil/defaults.json");
        }
        ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(JsonFileDefaults::defaultPath(), "/home/someone/.config/tessil/defaults.json");
    }

} // namespace
} // namespace tessil
