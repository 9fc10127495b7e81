// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tessil {
namespace {

    struct SettingCase {
        const char* name;
        const char* key;
        nlohmann::json value;
        bool valid;
    };

    class SettingsTable : public testing::TestWithParam<SettingCase> { };

    // Every bad value gets the same one line and its default; a good one is taken as it is.
    TEST_P(SettingsTable, TakesGoodValuesAndWarnsOnceAboutBadOnes)
    {
        const nlohmann::json values { { GetParam().key, GetParam().value } };
        std::vector<std::string> warnings;
        const Settings read = Settings::read(values, [&](const std::string& line) { warnings.push_back(line); });
        const Settings fallback;
        if (GetParam().valid) {
            EXPECT_TRUE(warnings.empty());
            return;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("setting " + std::string(GetParam().key) + " is not ")) << warnings[0];
        EXPECT_NE(warnings[0].find("; using "), std::string::npos) << warnings[0];
        EXPECT_EQ(read, fallback);
    }

    INSTANTIATE_TEST_SUITE_P(Settings, SettingsTable,
        testing::Values(SettingCase { "notchInRange", "scrollPixelsPerNotch", 40, true },
            SettingCase { "notchZero", "scrollPixelsPerNotch", 0, false },
            SettingCase { "notchFraction", "scrollPixelsPerNotch", 2.5, false },
            SettingCase { "notchText", "scrollPixelsPerNotch", "15", false },
            SettingCase { "commandSuper", "commandModifier", "super", true },
            SettingCase { "commandAlt", "commandModifier", "alt", false },
            SettingCase { "playersList", "preferredPlayers", nlohmann::json { "spotify", "mpv" }, true },
            SettingCase { "playersWithANumber", "preferredPlayers", nlohmann::json { "spotify", 3 }, false },
            SettingCase { "playersText", "preferredPlayers", "spotify", false },
            SettingCase { "pageHttps", "productPageURL", "https://example.org/tessil", true },
            SettingCase { "pagePlainHttp", "productPageURL", "http://example.org/", false },
            SettingCase { "pageScript", "productPageURL", "javascript:alert(1)", false },
            SettingCase { "feedHttp", "updateFeedURL", "http://127.0.0.1:8080/feed.json", true },
            SettingCase { "feedPlainHttpElsewhere", "updateFeedURL", "http://example.org/feed.json", false },
            SettingCase { "feedFile", "updateFeedURL", "file:///etc/passwd", false },
            SettingCase { "name", "name", "Living Room", true }, SettingCase { "nameEmpty", "name", "", false },
            SettingCase { "nameLongerThanALabel", "name", std::string(64, 'n'), false },
            SettingCase { "portZero", "port", 0, true }, SettingCase { "portTooLarge", "port", 65536, false },
            SettingCase { "portNegative", "udpPort", -1, false }, SettingCase { "portText", "udpPort", "47470", false },
            SettingCase { "portHuge", "port", 1e300, false },
            SettingCase { "desktopConsent", "desktopConsentEveryStart", true, true },
            SettingCase { "desktopConsentText", "desktopConsentEveryStart", "yes", false }),
        [](const testing::TestParamInfo<SettingCase>& tested) { return std::string(tested.param.name); });

    TEST(Settings, ValuesAreTakenAsStored)
    {
        const nlohmann::json values { { "scrollPixelsPerNotch", 40 }, { "commandModifier", "super" },
            { "preferredPlayers", { "spotify", "mpv" } }, { "name", "Den" }, { "port", 0 }, { "udpPort", 5000 } };
        const Settings read = Settings::read(values, [](const std::string& line) { ADD_FAILURE() << line; });
        EXPECT_EQ(read.scrollPixelsPerNotch, 40);
        EXPECT_EQ(read.commandModifier, CommandKey::super);
        EXPECT_EQ(read.preferredPlayers, (std::vector<std::string> { "spotify", "mpv" }));
        EXPECT_EQ(read.name, "Den");
        EXPECT_EQ(read.port, 0);
        EXPECT_EQ(read.udpPort, 5000);
    }

    // A file the user got wrong costs the settings of this run, never the file: it is read, not rewritten.
    TEST(SettingsFile, WhatCannotBeReadGivesOneWarningAndTheDefaultsAndStaysAsItIs)
    {
        ScratchFolder scratch;
        const auto path = scratch.path() / "settings.json";
        struct Case {
            const char* title;
            std::string contents;
        };
        for (const Case& tested : {
                 Case { "a comma forgotten", "{ \"scrollPixelsPerNotch\": 30\n  \"commandModifier\": \"super\" }" },
                 Case { "a number too large for any type", "{ \"scrollPixelsPerNotch\": 1e400 }" },
                 Case { "an array", "[1, 2]" },
                 Case { "empty", "" },
             }) {
            SCOPED_TRACE(tested.title);
            std::ofstream(path, std::ios::binary) << tested.contents;
            std::vector<std::string> warnings;
            auto values = readSettingsFile(path.string(), [&](const std::string& line) { warnings.push_back(line); });
            EXPECT_EQ(values, nlohmann::json::object());
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(path.string()), std::string::npos) << warnings[0];
            std::ifstream file(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), tested.contents);
        }
        std::filesystem::remove(path);
        EXPECT_EQ(readSettingsFile(path.string(), [](const std::string& line) { ADD_FAILURE() << line; }),
            nlohmann::json::object());
    }

    TEST(SettingsFile, TheTableDescribesEveryKeyTheReaderTakes)
    {
        for (const auto& setting : settingsTable()) {
            SCOPED_TRACE(std::string(setting.key));
            std::vector<std::string> warnings;
            Settings::read(nlohmann::json { { setting.key, nlohmann::json::object() } },
                [&](const std::string& line) { warnings.push_back(line); });
            ASSERT_EQ(warnings.size(), 1u) << "an object is no valid value of any setting";
            EXPECT_EQ(warnings[0],
                "setting " + std::string(setting.key) + " is not " + std::string(setting.expected) + "; using "
                    + std::string(setting.fallback));
        }
    }

} // namespace
} // namespace tessil
