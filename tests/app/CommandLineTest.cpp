// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessil {
namespace {

    Result<CommandLine, std::string> parse(std::vector<std::string_view> arguments)
    {
        return parseCommandLine(arguments);
    }

    TEST(CommandLine, ServesByDefault)
    {
        auto line = parse({});
        ASSERT_TRUE(line);
        EXPECT_EQ(line->command, CommandLine::Command::serve);
        EXPECT_FALSE(line->headless);
        EXPECT_FALSE(line->port) << "the setting's port, unless the command line names one";
        EXPECT_FALSE(line->udpPort);
        EXPECT_FALSE(line->name);
    }

    TEST(CommandLine, ReadsServerOptionsInBothSpellings)
    {
        auto line = parse({ "--headless", "--port", "65535", "--name=Studio" });
        ASSERT_TRUE(line) << line.error();
        EXPECT_TRUE(line->headless);
        EXPECT_EQ(line->port, 65535);
        EXPECT_EQ(line->name, "Studio");

        line = parse({ "--port=0", "--name", "Office Desk" });
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(line->port, 0);
        EXPECT_EQ(line->name, "Office Desk");
    }

    TEST(CommandLine, VerboseWithAnyCommandAndDoubleDashEndsTheOptions)
    {
        for (auto arguments : { std::vector<std::string_view> { "-v" }, std::vector<std::string_view> { "--verbose" },
                 std::vector<std::string_view> { "phones", "-v" } }) {
            auto line = parse(arguments);
            ASSERT_TRUE(line) << line.error();
            EXPECT_TRUE(line->verbose);
        }
        EXPECT_FALSE(parse({})->verbose);

        auto dashed = parse({ "forget", "--", "-odd-id" });
        ASSERT_TRUE(dashed) << dashed.error();
        EXPECT_EQ(dashed->forgetID, "-odd-id");
        // A word after a single dash is one option, never a row of letters such as -h.
        auto word = parse({ "-headless" });
        ASSERT_TRUE(word) << word.error();
        EXPECT_EQ(word->command, CommandLine::Command::serve);
        EXPECT_TRUE(word->headless);
    }

    TEST(CommandLine, HelpNamesEveryOption)
    {
        const std::string usage = usageText();
        for (const char* option : { "--headless", "--port <N>", "--udp-port <N>", "--name <NAME>", "-v, --verbose",
                 "--version", "-h, --help", "forget ID | --all" })
            EXPECT_NE(usage.find(option), std::string::npos) << option << " in\n" << usage;
    }

    TEST(CommandLine, HelpAndVersionWinOverTheRest)
    {
        EXPECT_EQ(parse({ "--port", "1", "--help" })->command, CommandLine::Command::help);
        EXPECT_EQ(parse({ "-h" })->command, CommandLine::Command::help);
        EXPECT_EQ(parse({ "--version", "--bogus" })->command, CommandLine::Command::version);
    }

    TEST(CommandLine, ReadsThePhoneCommands)
    {
        EXPECT_EQ(parse({ "phones" })->command, CommandLine::Command::listPhones);

        auto one = parse({ "forget", "E1C9-42" });
        ASSERT_TRUE(one);
        EXPECT_EQ(one->command, CommandLine::Command::forget);
        EXPECT_EQ(one->forgetID, "E1C9-42");
        EXPECT_FALSE(one->forgetAll);

        auto all = parse({ "forget", "--all" });
        ASSERT_TRUE(all);
        EXPECT_EQ(all->command, CommandLine::Command::forget);
        EXPECT_TRUE(all->forgetAll);
    }

    TEST(CommandLine, ReadsTheStatusCommandWithOrWithoutJson)
    {
        auto lines = parse({ "status" });
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->command, CommandLine::Command::status);
        EXPECT_FALSE(lines->json);
        auto json = parse({ "status", "--json" });
        ASSERT_TRUE(json);
        EXPECT_TRUE(json->json);
    }

    TEST(CommandLine, ReadsThePairingCommandsAndTheCodeAsEitherScreenShowsIt)
    {
        EXPECT_EQ(parse({ "pairing" })->command, CommandLine::Command::pairing);
        EXPECT_EQ(parse({ "deny" })->command, CommandLine::Command::deny);
        auto any = parse({ "approve" });
        ASSERT_TRUE(any);
        EXPECT_EQ(any->command, CommandLine::Command::approve);
        EXPECT_EQ(any->pairingCode, "");
        for (auto arguments : { std::vector<std::string_view> { "approve", "123456" },
                 std::vector<std::string_view> { "approve", "123 456" },
                 std::vector<std::string_view> { "approve", "123", "456" } }) {
            auto line = parse(arguments);
            ASSERT_TRUE(line) << line.error();
            EXPECT_EQ(line->pairingCode, "123456");
        }
    }

    struct BadCase {
        const char* title;
        std::vector<std::string_view> arguments;
        const char* error;
    };

    class CommandLineErrors : public testing::TestWithParam<BadCase> { };

    TEST_P(CommandLineErrors, NamesTheFaultOnOneLine)
    {
        auto line = parse(GetParam().arguments);
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error(), GetParam().error);
        EXPECT_EQ(line.error().find('\n'), std::string::npos);
    }

    INSTANTIATE_TEST_SUITE_P(Parse, CommandLineErrors,
        testing::Values(
            BadCase { "portTooLarge", { "--port", "65536" }, "--port needs a number from 0 to 65535, not '65536'" },
            BadCase { "portNegative", { "--port=-1" }, "--port needs a number from 0 to 65535, not '-1'" },
            BadCase { "portNotANumber", { "--port", "80x" }, "--port needs a number from 0 to 65535, not '80x'" },
            BadCase { "portEmpty", { "--port=" }, "--port needs a number from 0 to 65535, not ''" },
            BadCase { "portMissing", { "--port" }, "--port needs a value" },
            BadCase { "nameEmpty", { "--name", "" }, "--name needs a non-empty name" },
            BadCase { "unknownOption", { "--loud" }, "unknown option '--loud'" },
            BadCase { "unknownShortOption", { "-x=1" }, "unknown option '-x'" },
            BadCase { "secondPortOutOfRange", { "--port", "1", "--port=70000" },
                "--port needs a number from 0 to 65535, not '70000'" },
            BadCase { "valueOnAFlag", { "--headless=yes" }, "--headless takes no value" },
            BadCase { "unknownCommand", { "serve" }, "unknown command 'serve'" },
            BadCase { "phonesWithArgument", { "phones", "x" }, "phones takes no arguments" },
            BadCase { "forgetWithoutID", { "forget" }, "forget needs one phone id, or --all" },
            BadCase { "forgetTwoIDs", { "forget", "a", "b" }, "forget needs one phone id, or --all" },
            BadCase { "forgetIDAndAll", { "forget", "a", "--all" }, "forget takes either a phone's id or --all" },
            BadCase { "allWithoutForget", { "--all" }, "unknown option '--all'" },
            BadCase { "serverOptionOnPhones", { "phones", "--headless" }, "phones takes no server options" },
            BadCase { "pairingWithArgument", { "pairing", "x" }, "pairing takes no arguments" },
            BadCase { "denyWithArgument", { "deny", "123456" }, "deny takes no arguments" },
            BadCase {
                "approveLetters", { "approve", "12a456" }, "approve takes the code both screens show, not '12a456'" },
            BadCase { "approveBlank", { "approve", " " }, "approve takes the code both screens show, or nothing" },
            BadCase { "serverOptionOnApprove", { "approve", "--port=1" }, "approve takes no server options" },
            BadCase { "statusWithArgument", { "status", "x" }, "status takes no arguments" },
            BadCase { "jsonWithoutStatus", { "phones", "--json" }, "unknown option '--json'" }),
        [](const auto& tested) { return std::string(tested.param.title); });

} // namespace
} // namespace tessil
