// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.h"
#include "platform/choice/PlatformChoice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace tessil {
namespace {

    // Checks that the documents and the code name the same things, by comparing two sets of names.
    // readSource() loads a document, section() cuts out the part that matters, and matches()
    // gathers the first capture group of each hit. The other set comes from the code's own tables,
    // so a missing name and a surplus one both fail, while order and repeats do not count. A file
    // or heading that is not found yields empty text.
    std::string readSource(const std::string& path)
    {
        std::ifstream file(std::string(TESSIL_SOURCE_DIR) + "/" + path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The text from the first line that starts with `from` up to the next line that starts with `until`.
    std::string section(const std::string& text, const std::string& from, const std::string& until)
    {
        // The newline ties the match to a line start and stays in the result, so patterns that
        // begin with a newline can match its first line too.
        auto start = text.find("\n" + from);
        if (start == std::string::npos)
            return {};
        // Starting one past the opening newline keeps the first line from ending its own section.
        auto end = text.find("\n" + until, start + 1);
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    std::set<std::string> matches(const std::string& text, const std::regex& pattern)
    {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            found.insert((*it)[1]);
        return found;
    }

    std::set<std::string> settingKeys()
    {
        std::set<std::string> keys;
        for (const auto& setting : settingsTable())
            keys.insert(std::string(setting.key));
        return keys;
    }

    // A key added to the code and forgotten in a document, or one left in a document after it went, shows here.
    TEST(DocumentsAgree, TheReadmeAndTheManualPageListEverySettingAndNoOther)
    {
        const auto readme = readSource("README.md");
        // With a newline as the end mark the search is for two in a row, so the table ends at the
        // first blank line.
        const auto readmeTable = section(readme, "| key | meaning |", "\n");
        ASSERT_FALSE(readmeTable.empty()) << "the README's settings table";
        EXPECT_EQ(matches(readmeTable, std::regex("\n\\| `([A-Za-z]+)` \\|")), settingKeys());

        const auto manual = readSource("doc/man/tessil.1.in");
        const auto settings = section(manual, ".I $XDG_CONFIG_HOME/tessil/settings.json", ".I $XDG_STATE_HOME");
        ASSERT_FALSE(settings.empty()) << "the manual page's settings";
        EXPECT_EQ(matches(settings, std::regex("\n\\.B ([A-Za-z]+)\n")), settingKeys());
    }

    TEST(DocumentsAgree, TheManualPageAndTheReadmeNameEveryValueOfTheBackendVariable)
    {
        std::set<std::string> names;
        for (auto name : PlatformChoice::forcedNames())
            names.insert(std::string(name));

        const auto manual = readSource("doc/man/tessil.1.in");
        const auto variable = section(manual, ".B TESSIL_BACKEND", ".TP");
        ASSERT_FALSE(variable.empty()) << "the manual page's TESSIL_BACKEND";
        // The narrower cut leaves out bold words elsewhere in the entry. Both .B and .BR lines
        // count, and punctuation after the name is not captured.
        auto named = matches(section(variable, "Overrides", "phones are served"), std::regex("\n\\.BR? ([a-z0-9]+)"));
        EXPECT_EQ(named, names);

        EXPECT_EQ(matches(readSource("README.md"), std::regex("`TESSIL_BACKEND=([a-z0-9]+)`")), names);
    }

} // namespace
} // namespace tessil
