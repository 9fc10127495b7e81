// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.h"

#include "MemoryDefaults.h"

#include <gtest/gtest.h>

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
        MemoryDefaults defaults;
        defaults.setValue(GetParam().key, GetParam().value);
        std::vector<std::string> warnings;
        const Settings read = Settings::read(defaults, [&](const std::string& line) { warnings.push_back(line); });
        const Settings fallback;
        if (GetParam().valid) {
            EXPECT_TRUE(warnings.empty());
            return;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("setting " + std::string(GetParam().key) + " is not ")) << warnings[0];
        EXPECT_NE(warnings[0].find("; using "), std::string::npos) << warnings[0];
        EXPECT_EQ(read.scrollPixelsPerNotch, fallback.scrollPixelsPerNotch);
        EXPECT_EQ(read.commandModifier, fallback.commandModifier);
        EXPECT_EQ(read.preferredPlayers, fallback.preferredPlayers);
        EXPECT_EQ(read.productPageURL, fallback.productPageURL);
        EXPECT_EQ(read.updateFeedURL, fallback.updateFeedURL);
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
            SettingCase { "feedFile", "updateFeedURL", "file:///etc/passwd", false }),
        [](const testing::TestParamInfo<SettingCase>& tested) { return std::string(tested.param.name); });

    TEST(Settings, ValuesAreTakenAsStored)
    {
        MemoryDefaults defaults;
        defaults.setValue("scrollPixelsPerNotch", 40);
        defaults.setValue("commandModifier", "super");
        defaults.setValue("preferredPlayers", nlohmann::json { "spotify", "mpv" });
        const Settings read = Settings::read(defaults, [](const std::string& line) { ADD_FAILURE() << line; });
        EXPECT_EQ(read.scrollPixelsPerNotch, 40);
        EXPECT_EQ(read.commandModifier, CommandKey::super);
        EXPECT_EQ(read.preferredPlayers, (std::vector<std::string> { "spotify", "mpv" }));
    }

} // namespace
} // namespace tessil
