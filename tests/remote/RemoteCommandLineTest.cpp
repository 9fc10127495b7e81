// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteCommandLine.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    const std::vector<std::string> target { "--host", "127.0.0.1", "--port", "4000" };

    std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& before = target)
    {
        words.insert(words.begin(), before.begin(), before.end());
        return words;
    }

    struct Accepted {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<Message> messages;
    };

    class AcceptedCommands : public testing::TestWithParam<Accepted> { };

    TEST_P(AcceptedCommands, BecomeTheirMessages)
    {
        auto invocation = parseInvocation(GetParam().arguments);
        ASSERT_TRUE(invocation) << invocation.error();
        EXPECT_EQ(invocation->command.kind, CommandKind::send);
        EXPECT_EQ(invocation->command.messages, GetParam().messages);
        EXPECT_EQ(invocation->connection.host, "127.0.0.1");
        EXPECT_EQ(invocation->connection.port, 4000);
    }

    INSTANTIATE_TEST_SUITE_P(Table, AcceptedCommands,
        testing::Values(Accepted { "move", with({ "move", "3.5", "-2" }), { msg::Move { .dx = 3.5, .dy = -2 } } },
            Accepted { "scrollWithOptionsFirst", { "--port", "4000", "scroll", "0", "12.25", "--host", "127.0.0.1" },
                { msg::Scroll { .dx = 0, .dy = 12.25 } } },
            Accepted { "clickDefault", with({ "click" }), { msg::Click { .button = MouseButton::left, .count = 1 } } },
            Accepted { "doubleClickRight", with({ "click", "right", "--count", "2" }),
                { msg::Click { .button = MouseButton::right, .count = 1 },
                    msg::Click { .button = MouseButton::right, .count = 2 } } },
            Accepted { "down", with({ "down", "middle" }), { msg::ButtonDown { .value = MouseButton::middle } } },
            Accepted { "up", with({ "up" }), { msg::ButtonUp { .value = MouseButton::left } } },
            Accepted { "type", with({ "type", "Grüße --json" }), { msg::Text { .value = "Grüße --json" } } },
            Accepted { "typeAfterDoubleDash", with({ "type", "--", "--udp" }), { msg::Text { .value = "--udp" } } },
            Accepted { "key", with({ "key", "delete" }), { msg::Key { .value = SpecialKey::deleteKey } } },
            Accepted { "shortcutCharacter", with({ "shortcut", "é", "command", "shift" }),
                { msg::Shortcut {
                    .key = KeyStroke::character("é"), .mods = { Modifier::command, Modifier::shift } } } },
            Accepted { "shortcutSpecial", with({ "shortcut", "tab", "option" }),
                { msg::Shortcut { .key = KeyStroke::special(SpecialKey::tab), .mods = { Modifier::option } } } },
            Accepted { "media", with({ "media", "volumeUp" }), { msg::Media { .value = MediaKey::volumeUp } } },
            Accepted {
                "action", with({ "action", "spaceLeft" }), { msg::Action { .value = SystemAction::workspaceLeft } } },
            Accepted { "activate", with({ "activate", "org.example.Editor" }),
                { msg::Activate { .appID = "org.example.Editor" } } },
            Accepted { "clipboardSet", with({ "clipboard", "set", "a b", "--paste" }),
                { msg::ClipboardSet { .text = "a b", .paste = true } } },
            Accepted { "seek", with({ "seek", "83" }), { msg::Seek { .value = 83 } } },
            Accepted { "ready", with({ "ready" }), { msg::Ready {} } }),
        [](const auto& param) { return param.param.name; });

    TEST(RemoteCommandLine, DatagramMotionIsQuantizedIntoOnePacket)
    {
        auto move = parseInvocation(with({ "move", "1.5", "-0.0625", "--udp" }));
        ASSERT_TRUE(move) << move.error();
        EXPECT_TRUE(move->command.messages.empty());
        EXPECT_EQ(move->command.datagram, (FastPacket { .kind = FastPacket::Kind::motion, .dx = 12, .dy = -1 }));
        auto scroll = parseInvocation(with({ "scroll", "0", "-10000", "--udp" }));
        ASSERT_TRUE(scroll) << scroll.error();
        EXPECT_EQ(scroll->command.datagram, (FastPacket { .kind = FastPacket::Kind::motion, .sy = -32767 }));
    }

    TEST(RemoteCommandLine, CommandsWithoutAConnectionAndTheirOwnPort)
    {
        auto wake = parseInvocation(std::vector<std::string> { "wake", "00:11:22:33:44:55", "--port", "7" });
        ASSERT_TRUE(wake) << wake.error();
        EXPECT_EQ(wake->command.kind, CommandKind::wake);
        EXPECT_EQ(wake->command.wakePort, 7);
        EXPECT_EQ(wake->command.address, "255.255.255.255");
        EXPECT_FALSE(wake->connection.port);

        auto discover = parseInvocation(std::vector<std::string> { "discover", "--json", "--wait", "0.5" });
        ASSERT_TRUE(discover) << discover.error();
        EXPECT_TRUE(discover->command.json);
        EXPECT_EQ(discover->command.wait, std::chrono::milliseconds(500));

        auto to
            = parseInvocation(std::vector<std::string> { "--to", "Studio", "ping", "--count", "5", "--timeout", "3" });
        ASSERT_TRUE(to) << to.error();
        EXPECT_EQ(to->connection.to, "Studio");
        EXPECT_EQ(to->connection.timeout, std::chrono::seconds(3));
        EXPECT_EQ(to->command.count, 5);
    }

    struct Refused {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
    };

    class RefusedArguments : public testing::TestWithParam<Refused> { };

    TEST_P(RefusedArguments, NameTheBadWord)
    {
        auto invocation = parseInvocation(GetParam().arguments);
        ASSERT_FALSE(invocation);
        EXPECT_EQ(invocation.error(), GetParam().error);
    }

    INSTANTIATE_TEST_SUITE_P(Table, RefusedArguments,
        testing::Values(Refused { "nothing", {}, "no command given" },
            Refused { "unknownCommand", with({ "hover" }), "unknown command 'hover'" },
            Refused { "unknownOption", with({ "move", "1", "1", "--fast" }), "unknown option --fast" },
            Refused { "optionOfAnotherCommand", with({ "move", "1", "1", "--json" }), "move takes no --json" },
            Refused { "missingValue", { "move", "1", "1", "--host" }, "--host needs a value" },
            Refused { "noTarget", { "move", "1", "1" }, "move needs --host H --port P, or --to NAME" },
            Refused { "toAndHost", { "--to", "A", "--host", "b", "--port", "1", "move", "1", "1" },
                "--to cannot be used with --host or --port" },
            Refused { "portTooLarge", { "--host", "h", "--port", "65536", "ready" },
                "--port needs a whole number from 1 to 65535, not '65536'" },
            Refused { "badTimeout", with({ "ready", "--timeout", "0" }),
                "--timeout needs a number of seconds above 0, not '0'" },
            Refused { "tooFewArguments", with({ "move", "1" }), "move needs more arguments" },
            Refused { "tooManyArguments", with({ "ready", "now" }), "ready takes no argument 'now'" },
            Refused { "notANumber", with({ "move", "1", "x" }), "DY needs a number, not 'x'" },
            Refused { "notFinite", with({ "move", "inf", "1" }), "DX needs a number, not 'inf'" },
            Refused { "badButton", with({ "click", "side" }), "button 'side' is none of left, right, middle" },
            Refused { "badKey", with({ "key", "return" }),
                "key 'return' is none of returnKey, delete, forwardDelete, tab, escape, space, left, right, up, down" },
            Refused { "shortcutWord", with({ "shortcut", "cc" }),
                "shortcut key 'cc' is neither one character nor a key name" },
            Refused { "badModifier", with({ "shortcut", "c", "super" }),
                "modifier 'super' is none of command, option, control, shift" },
            Refused {
                "clickCount", with({ "click", "--count", "0" }), "--count needs a whole number from 1 to 10, not '0'" },
            Refused { "iconWithoutFile", with({ "icon", "org.example.Editor" }), "icon needs -o FILE" },
            Refused { "clipboardWord", with({ "clipboard", "copy" }), "clipboard takes 'get' or 'set TEXT [--paste]'" },
            Refused { "clipboardGetPaste", with({ "clipboard", "get", "--paste" }),
                "clipboard takes 'get' or 'set TEXT [--paste]'" },
            Refused { "negativeSeek", with({ "seek", "-1" }), "seek needs a position of 0 seconds or more, not '-1'" },
            Refused { "flagWithValue", with({ "apps", "--json=yes" }), "--json takes no value" },
            Refused { "discoverToAHost", { "discover", "--host", "h" }, "discover takes no --host" }),
        [](const auto& param) { return param.param.name; });

    TEST(RemoteShellLine, TakesTheSameCommandsButNoConnectionOrSessionOfItsOwn)
    {
        auto typed = parseShellLine(R"(type 'it''s "quoted"' )");
        ASSERT_TRUE(typed) << typed.error();
        ASSERT_TRUE(*typed);
        EXPECT_EQ((*typed)->messages, std::vector<Message> { msg::Text { .value = R"(its "quoted")" } });

        auto blank = parseShellLine("   \t");
        ASSERT_TRUE(blank);
        EXPECT_FALSE(*blank);

        EXPECT_EQ(parseShellLine("pair").error(), "pair is not available in a shell session");
        EXPECT_EQ(parseShellLine("shell").error(), "shell is not available in a shell session");
        EXPECT_EQ(parseShellLine("move 1 1 --host h").error(), "move takes no --host in a shell session");
        EXPECT_EQ(parseShellLine("type 'open").error(), "a quote is not closed");
    }

    TEST(RemoteShellLine, SplitsWordsAsAShellDoes)
    {
        struct Case {
            std::string line;
            std::vector<std::string> words;
        };
        const Case cases[] = {
            { "", {} },
            { "  a   b\t c ", { "a", "b", "c" } },
            { R"(a\ b)", { "a b" } },
            { R"('a\b' "c\"d\e" '')", { R"(a\b)", R"(c"d\e)", "" } },
            { R"(x"y z"'w')", { "xy zw" } },
            { "a\r", { "a" } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            auto words = splitWords(c.line);
            ASSERT_TRUE(words) << words.error();
            EXPECT_EQ(*words, c.words);
        }
        EXPECT_EQ(splitWords("a\\").error(), "a backslash ends the line");
        EXPECT_EQ(splitWords("\"a").error(), "a quote is not closed");
    }

} // namespace
} // namespace tessil
