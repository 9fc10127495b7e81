// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DesktopSettings.h"

#include "MemoryDefaults.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Runs stored address values through DesktopSettings::read and checks both the addresses that
    // come out and the number of lines written to stderr. Each case fills its own in-memory store,
    // so no value leaks into the next. A last pass with an empty store separates a value that is
    // absent from one that is present but unusable.
    TEST(DesktopSettingsTest, AnUnusableAddressFallsBackToTheDefaultWithAWarning)
    {
        struct Case {
            const char* name;
            // Held as JSON rather than text so that a case can store a value of the wrong type,
            // such as the number 42 or an empty array.
            nlohmann::json productPage;
            nlohmann::json feed;
            const char* expectedPage;
            const char* expectedFeed;
            int warnings;
        };
        for (const Case& c : {
                 Case { "usable", "https://example.org/p", "http://127.0.0.1:8080/f.json", "https://example.org/p",
                     "http://127.0.0.1:8080/f.json", 0 },
                 Case { "mistyped", 42, nlohmann::json::array(), "https://tessil.app/",
                     "https://tessil.app/updates.json", 2 },
                 // Plain http could be answered by anyone on the way; only this computer may use it.
                 Case { "unsafe", "http://example.org/p", "http://example.org/f.json", "https://tessil.app/",
                     "https://tessil.app/updates.json", 2 },
                 Case { "no host", "https:///p", "javascript:alert(1)", "https://tessil.app/",
                     "https://tessil.app/updates.json", 2 },
             }) {
            SCOPED_TRACE(c.name);
            MemoryDefaults defaults;
            defaults.setValue("productPageURL", c.productPage);
            defaults.setValue("updateFeedURL", c.feed);
            testing::internal::CaptureStderr();
            DesktopSettings settings = DesktopSettings::read(defaults);
            const std::string warnings = testing::internal::GetCapturedStderr();
            EXPECT_EQ(settings.productPageURL.toString().toStdString(), c.expectedPage);
            EXPECT_EQ(settings.updateFeedURL.toString().toStdString(), c.expectedFeed);
            // Warnings are counted by their line ends, one line for each rejected address: two bad
            // values give 2, two usable ones give 0.
            EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), c.warnings) << warnings;
        }
        // An absent value is normal: the default is used and nothing is printed.
        MemoryDefaults empty;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DesktopSettings::read(empty).productPageURL.toString(), QStringLiteral("https://tessil.app/"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

} // namespace
} // namespace tessil
