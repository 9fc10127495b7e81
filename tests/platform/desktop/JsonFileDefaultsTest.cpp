// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/JsonFileDefaults.h"
#include "platform/desktop/StateFile.h"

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

    TEST_F(JsonFileDefaultsTest, UnreadableFileIsLeftAsItIsAndNeverWritten)
    {
        const std::vector<std::pair<std::string, std::string>> cases = {
            { "not JSON", "{\"macID\": \"cut off" },
            { "an array", "[\"macID\"]" },
            { "a text", "\"macID\"" },
            { "empty", "" },
            { "a number too large", "{\"counter\": 1e400}" },
        };
        for (const auto& [label, contents] : cases) {
            SCOPED_TRACE(label);
            fs::create_directories(m_folder);
            std::ofstream(m_path, std::ios::binary) << contents;

            testing::internal::CaptureStderr();
            JsonFileDefaults defaults(m_path);
            std::string warning = testing::internal::GetCapturedStderr();

            EXPECT_FALSE(defaults.value("macID"));
            EXPECT_FALSE(defaults.unreadable().empty());
            EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
            EXPECT_NE(warning.find(m_path.string()), std::string::npos) << warning;
            EXPECT_FALSE(defaults.setValue("onboarded", true));
            EXPECT_EQ(contentsOf(m_path), contents);
            EXPECT_EQ(namesIn(m_folder), std::vector<std::string> { "defaults.json" });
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

    TEST(StateFilePath, FollowsTheXdgStateFolder)
    {
        ScopedEnvironment home("HOME", "/home/someone");
        {
            ScopedEnvironment state("XDG_STATE_HOME", "/tmp/elsewhere");
            EXPECT_EQ(StateFile::defaultPath(), "/tmp/elsewhere/tessil/state.json");
        }
        {
            // Relative values are to be ignored.
            ScopedEnvironment state("XDG_STATE_HOME", "relative/state");
            EXPECT_EQ(StateFile::defaultPath(), "/home/someone/.local/state/tessil/state.json");
        }
        ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
        EXPECT_EQ(StateFile::defaultPath(), "/home/someone/.local/state/tessil/state.json");
    }

    class StateFileTest : public JsonFileDefaultsTest {
    protected:
        fs::path m_state = m_folder / "state.json";
        fs::path m_previous = m_folder / "state.json.previous";

        static std::string wrongType(const json& state)
        {
            auto id = state.find("hostID");
            return id != state.end() && !id->is_string() ? "\"hostID\" is not a text" : "";
        }
        std::unique_ptr<StateFile> open()
        {
            auto opened = StateFile::open(m_state, wrongType);
            EXPECT_TRUE(opened) << opened.error();
            return opened ? std::move(*opened) : nullptr;
        }
    };

    TEST_F(StateFileTest, EachWriteKeepsTheVersionBeforeIt)
    {
        auto state = open();
        EXPECT_EQ(state->origin(), StateFile::Origin::none);
        ASSERT_TRUE(state->setValue("hostID", "A"));
        EXPECT_FALSE(fs::exists(m_previous)) << "nothing came before the first write";
        ASSERT_TRUE(state->setValues(json { { "hostID", "B" }, { "onboarded", true } }));
        EXPECT_EQ(json::parse(contentsOf(m_previous)), json({ { "hostID", "A" } }));
        EXPECT_EQ(json::parse(contentsOf(m_state)), json({ { "hostID", "B" }, { "onboarded", true } }));
        EXPECT_EQ(modeOf(m_state), 0600u);
        EXPECT_EQ(modeOf(m_previous), 0600u);
        EXPECT_EQ(namesIn(m_folder), (std::vector<std::string> { "state.json", "state.json.previous" }));
    }

    // What cannot be read is never taken for an empty state, moved or written over.
    TEST_F(StateFileTest, AnUnreadableFileFallsBackToItsPreviousVersionElseFails)
    {
        struct Case {
            const char* title;
            std::string contents;
        };
        for (const Case& tested : {
                 Case { "not JSON", "{\"hostID\": \"cut" },
                 Case { "not an object", "[]" },
                 Case { "a wrong type", "{\"hostID\": 7}" },
                 Case { "a number too large", "{\"hostID\": 1e400}" },
             }) {
            SCOPED_TRACE(tested.title);
            fs::remove_all(m_folder);
            {
                auto state = open();
                ASSERT_TRUE(state->setValue("hostID", "GOOD"));
                ASSERT_TRUE(state->setValue("onboarded", true));
            }
            std::ofstream(m_state, std::ios::binary | std::ios::trunc) << tested.contents;

            auto recovered = StateFile::open(m_state, wrongType);
            ASSERT_TRUE(recovered) << recovered.error();
            EXPECT_EQ((*recovered)->origin(), StateFile::Origin::previous);
            EXPECT_NE((*recovered)->whyPrevious().find(m_state.string()), std::string::npos);
            EXPECT_EQ((*recovered)->value("hostID"), json("GOOD"));
            EXPECT_EQ(contentsOf(m_state), tested.contents) << "opening changes nothing";
            // The next write replaces the bad file and leaves the good previous copy as it was.
            const std::string previous = contentsOf(m_previous);
            ASSERT_TRUE((*recovered)->setValue("onboarded", false));
            EXPECT_EQ(contentsOf(m_previous), previous);
            EXPECT_EQ(json::parse(contentsOf(m_state)).value("hostID", ""), "GOOD");

            // With neither readable: an error naming the file, and nothing changed.
            std::ofstream(m_state, std::ios::binary | std::ios::trunc) << tested.contents;
            std::ofstream(m_previous, std::ios::binary | std::ios::trunc) << tested.contents;
            auto refused = StateFile::open(m_state, wrongType);
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().find(m_state.string()), std::string::npos) << refused.error();
            EXPECT_NE(refused.error().find("Nothing was changed"), std::string::npos) << refused.error();
            EXPECT_EQ(contentsOf(m_state), tested.contents);
            EXPECT_EQ(contentsOf(m_previous), tested.contents);
            EXPECT_EQ(namesIn(m_folder), (std::vector<std::string> { "state.json", "state.json.previous" }));
        }
    }

    TEST_F(StateFileTest, AFileThatCannotBeOpenedIsAnErrorNotAFirstStart)
    {
        fs::create_directories(m_state); // a folder where the file should be
        auto refused = StateFile::open(m_state, wrongType);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(m_state.string()), std::string::npos) << refused.error();
    }

    // A dotfile manager's link stays a link: the write lands in the file it points to.
    TEST_F(StateFileTest, WritesGoThroughALinkToItsTarget)
    {
        const fs::path elsewhere = m_scratch.path() / "dotfiles";
        fs::create_directories(elsewhere);
        fs::create_directories(m_folder);
        std::ofstream(elsewhere / "state.json") << R"({"hostID": "LINKED"})";
        fs::create_symlink(elsewhere / "state.json", m_state);
        auto state = open();
        EXPECT_EQ(state->value("hostID"), json("LINKED"));
        ASSERT_TRUE(state->setValue("onboarded", true));
        EXPECT_TRUE(fs::is_symlink(m_state));
        EXPECT_EQ(json::parse(contentsOf(elsewhere / "state.json")).value("onboarded", false), true);
        EXPECT_TRUE(fs::exists(elsewhere / "state.json.previous"));
        EXPECT_EQ(open()->value("onboarded"), json(true));
    }

} // namespace
} // namespace tessil
