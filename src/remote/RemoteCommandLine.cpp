// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteCommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace tessil {

namespace {

    using Error = std::string;
    using Options = std::map<std::string, std::string, std::less<>>;

    // What sortWords has to know of an option before the command is known: whether a value belongs
    // to it. Without that it could not tell if the word behind an option is its value or a
    // positional argument. Whether the command accepts the option at all is decided later, in
    // buildCommand.
    struct OptionInfo {
        std::string_view name;
        bool takesValue;
    };

    // An option must stand here as well as in the commandTable entry of the command that takes it;
    // one missing here is refused as unknown before the command is looked at. The list carries one
    // takesValue for each name, so an option cannot be a switch for one command and take a value
    // for another.
    constexpr OptionInfo knownOptions[] = {
        { "--host", true },
        { "--port", true },
        { "--to", true },
        { "--name", true },
        { "--timeout", true },
        { "--json", false },
        { "--wait", true },
        { "--udp", false },
        { "--count", true },
        { "--interval", true },
        { "--paste", false },
        { "--watch", false },
        { "-o", true },
        { "--output", true },
        { "--address", true },
        { "--max-width", true },
        { "--seconds", true },
        { "--frames", true },
        { "--keyframe-every", true },
        { "--view", false },
        { "--help", false },
        { "-h", false },
        { "--version", false },
    };

    // Compares whole names, so an abbreviation such as --time does not match --timeout. Gives a
    // pointer into the constant table, or null for an unknown name.
    const OptionInfo* findOption(std::string_view name)
    {
        for (const auto& option : knownOptions) {
            if (option.name == name)
                return &option;
        }
        return nullptr;
    }

    // A word that reads as a number is an argument, even with a leading minus ("move -5 3").
    bool looksNumeric(std::string_view word)
    {
        // A lone "-" is too short to be a number, and a word without a leading minus needs no test
        // here.
        if (word.size() < 2 || word[0] != '-')
            return false;
        double value;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be consumed: "-5" and "-.5" pass, "-5x" does not and is then looked
        // up as an option. from_chars also reads "-inf", which therefore becomes an argument and
        // is turned down later by number.
        return error == std::errc() && end == word.data() + word.size();
    }

    // The arguments after the first pass: positional[0] is the command word when there is one, and
    // options maps each name to its value, with an empty string for a switch.
    struct Words {
        std::vector<std::string> positional;
        Options options;
    };

    // Splits the arguments into positional words and options without regard to their order, so
    // options may stand before or after the command. It checks only that an option exists and has
    // a value exactly when it takes one; the first offence ends the parse.
    Result<Words, Error> sortWords(std::span<const std::string> arguments)
    {
        Words words;
        bool optionsEnded = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& word = arguments[i];
            // An empty word must be tested before word[0] is read, and it counts as an argument,
            // so an empty TEXT can be given to type. A lone "-" is an argument too.
            if (optionsEnded || word.empty() || word[0] != '-' || word == "-" || looksNumeric(word)) {
                words.positional.push_back(word);
                continue;
            }
            // The first "--" is dropped and everything behind it is positional, which is how text
            // with a leading dash gets through: "type -- -x" types "-x". A second "--" is an
            // ordinary argument.
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            std::string name = word;
            std::optional<std::string> value;
            // Only long options are split at the equals sign, and at the first one: "--name=a=b"
            // gives the value "a=b". "-o=x" stays whole and is refused as an unknown option.
            if (auto equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
            }
            const OptionInfo* option = findOption(name);
            if (!option)
                return fail("unknown option " + name);
            // The test is for a missing value, not an empty one: "--name=" carries an empty value
            // and passes here. Commands for which an empty value makes no sense refuse it
            // themselves.
            if (option->takesValue && !value) {
                if (i + 1 >= arguments.size())
                    return fail(name + " needs a value");
                // The next word is taken whatever it looks like, so "--host --port" makes "--port"
                // the host. The increment keeps the loop from reading the value again as a word of
                // its own.
                value = arguments[++i];
            } else if (!option->takesValue && value) {
                return fail(name + " takes no value");
            }
            // Both spellings of the output option are stored as "-o", so later code looks for one
            // key only. A repeated option overwrites the earlier value: the last one counts.
            words.options[name == "--output" ? "-o" : name] = value.value_or("");
        }
        return words;
    }

    // Parses a finite decimal number that fills the whole text. The name in what only serves the
    // error message. from_chars takes no leading plus and no surrounding blanks, so "+5" and " 5"
    // are errors.
    Result<double, Error> number(std::string_view what, const std::string& text)
    {
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars accepts "inf" and "nan" without an error, hence the extra test for a finite
        // value; the comparison with the end turns down trailing text as in "3px".
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return fail(std::string(what) + " needs a number, not '" + text + "'");
        return value;
    }

    // Both bounds are inclusive. Callers rely on the range when they narrow the result, as with
    // ports from 1 to 65535 that are cast to 16 bits.
    Result<std::int64_t, Error> integer(
        std::string_view what, const std::string& text, std::int64_t low, std::int64_t high)
    {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A number too large for 64 bits sets the error code and is refused like one outside the
        // range. "5.0" fails because parsing stops at the point.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
            return fail(std::string(what) + " needs a whole number from " + std::to_string(low) + " to "
                + std::to_string(high) + ", not '" + text + "'");
        return value;
    }

    // Reads seconds, fractions included, and gives whole milliseconds. The value must be above 0
    // and at most 86400, which also keeps the conversion to an integer far from overflow.
    Result<std::chrono::milliseconds, Error> seconds(std::string_view what, const std::string& text)
    {
        auto value = number(what, text);
        if (!value)
            return fail(value.error());
        if (*value <= 0 || *value > 86400)
            return fail(std::string(what) + " needs a number of seconds above 0, not '" + text + "'");
        // Rounding up keeps a tiny positive time from turning into zero: 0.0004 seconds is 0.4 ms
        // and becomes 1 ms, while 1.5 seconds is exactly 1500 ms.
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*value * 1000)));
    }

    // Turns a word into a value of an enum by the enum's text form. The error message builds its
    // list of valid names from allCases, so it follows the enum without a change here.
    template <class E> Result<E, Error> wireName(std::string_view what, const std::string& text)
    {
        if (auto value = enumFromText<E>(text))
            return *value;
        std::string names;
        for (auto value : allCases<E>())
            names += (names.empty() ? "" : ", ") + std::string(textValue(value));
        return fail(std::string(what) + " '" + text + "' is none of " + names);
    }

    // One Unicode scalar in UTF-8.
    bool isOneCharacter(std::string_view text)
    {
        if (text.empty())
            return false;
        // The cast matters where char is signed: a lead byte such as 0xC3 would otherwise be
        // negative and pass as ASCII.
        auto lead = static_cast<unsigned char>(text[0]);
        // The high bits of the first byte give the length of the sequence. "é" is C3 A9: C3
        // shifted right by 5 is 6, so 2 bytes are expected and 2 are there. A byte that cannot
        // lead a sequence gives 0, which never equals the size of a text that is not empty.
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        // Too many bytes fail as well as too few: "ab" expects 1 and has 2. A letter followed by a
        // separate combining accent is therefore refused.
        return length == text.size();
    }

    using Arguments = std::vector<std::string>;
    using Builder = std::function<Result<void, Error>(RemoteCommand&, const Arguments&, const Options&)>;

    // An option in a command's own list. The list serves the help text and also decides which
    // options buildCommand lets through.
    struct OptionUse {
        std::string_view name;
        std::string_view value; // what the help calls its value; empty for a switch
        // Changes only how the synopsis shows the option, without brackets. The command's build
        // function has to enforce it, as the one of icon does.
        bool required = false;
    };

    // One command: how it is parsed and how the help shows it, in one place so that the two cannot differ.
    struct CommandInfo {
        // The first positional word must equal this exactly, in lower case as written in the
        // table.
        std::string_view word;
        CommandKind kind;
        std::string_view arguments; // as the help shows them, before the options
        std::string_view summary;
        // buildCommand checks the count before it calls build, so a build function may read
        // arguments[0] up to arguments[minArguments - 1] without a test of its own. Raising what
        // build reads means raising this too.
        std::size_t minArguments = 0;
        std::size_t maxArguments = 0;
        std::vector<OptionUse> options; // besides the connection options
        // False for a command that opens no connection of its own: buildCommand then refuses
        // --host, --port and --to unless the command lists them itself, and still lets --name and
        // --timeout through.
        bool connects = true;
        // False for a command that makes no sense inside a running session; buildCommand refuses
        // it when the line comes from the shell.
        bool inShell = true;
        // Fills in the command from arguments whose number and option names are already checked;
        // values are still raw text. May be empty when there is nothing to fill in, as for pair
        // and shell.
        Builder build;

        // Looks only at the command's own options, not at the connection options. The name must be
        // the stored one, so the output option is listed as "-o".
        bool takes(std::string_view option) const
        {
            return std::any_of(
                options.begin(), options.end(), [&](const OptionUse& use) { return use.name == option; });
        }

        // "click [BUTTON] [--count N]"
        std::string synopsis() const
        {
            std::string text(word);
            if (!arguments.empty())
                text += " " + std::string(arguments);
            for (const auto& use : options) {
                std::string shown(use.name);
                if (!use.value.empty())
                    shown += " " + std::string(use.value);
                // For icon the required option gives "icon ID -o FILE"; an optional one is put in
                // brackets together with its value.
                text += use.required ? " " + shown : " [" + shown + "]";
            }
            return text;
        }
    };

    // No argument means the left button. A given word must be the text form of a button, and the
    // error for another word lists the valid ones.
    Result<MouseButton, Error> button(const Arguments& arguments)
    {
        return arguments.empty() ? MouseButton::left : wireName<MouseButton>("button", arguments[0]);
    }

    // Shared by move and scroll, which differ only in the last parameter. Both numbers are parsed
    // before anything is stored, so a bad DY leaves the command untouched. The table asks for
    // exactly two arguments, which makes the two reads valid.
    Result<void, Error> motion(RemoteCommand& command, const Arguments& arguments, const Options& options, bool scroll)
    {
        auto dx = number("DX", arguments[0]);
        if (!dx)
            return fail(dx.error());
        auto dy = number("DY", arguments[1]);
        if (!dy)
            return fail(dy.error());
        // With --udp the motion is stored as a datagram and no message is queued; without it the
        // reverse holds, so a motion is never in both places.
        if (options.contains("--udp")) {
            // Moving and scrolling share one packet kind and differ by the pair of fields that is
            // filled: sx and sy for scroll, dx and dy for move. The fields take the quantized
            // form, while the messages below carry the numbers as parsed.
            FastPacket packet { .kind = FastPacket::Kind::motion };
            (scroll ? packet.sx : packet.dx) = FastPacket::quantize(*dx);
            (scroll ? packet.sy : packet.dy) = FastPacket::quantize(*dy);
            command.datagram = packet;
        } else if (scroll) {
            command.messages.push_back(msg::Scroll { .dx = *dx, .dy = *dy });
        } else {
            command.messages.push_back(msg::Move { .dx = *dx, .dy = *dy });
        }
        return {};
    }

// The table leaves out what a command does not use; GCC 12 warns of every member left to its default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const std::vector<CommandInfo>& commandTable()
    {
        // Built at the first call and kept for the life of the program, so buildCommand and
        // remoteUsageText work on the same entries. The order of the entries is the order in the
        // help.
        static const std::vector<CommandInfo> table {
            { .word = "discover",
                .kind = CommandKind::discover,
                .summary = "find computers on the local network",
                .options = { {
                                 .name = "--json",
                             },
                    { .name = "--wait", .value = "SECONDS" } },
                .connects = false,
                .inShell = false,
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    // Without --wait the field keeps the value it had when buildCommand made the
                    // command. The other optional values in this table work the same way.
                    if (auto wait = options.find("--wait"); wait != options.end()) {
                        auto value = seconds("--wait", wait->second);
                        if (!value)
                            return fail(value.error());
                        command.wait = *value;
                    }
                    return {};
                } },
            {
                .word = "pair",
                .kind = CommandKind::pair,
                .summary = "pair with the computer (compare the code on its screen)",
                .inShell = false,
            },
            { .word = "info",
                .kind = CommandKind::info,
                .summary = "what the computer tells a phone when it connects",
                .options = { {
                    .name = "--json",
                } },
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    return {};
                } },
            { .word = "move",
                .kind = CommandKind::send,
                .arguments = "DX DY",
                .summary = "move the pointer",
                .minArguments = 2,
                .maxArguments = 2,
                .options = { {
                    .name = "--udp",
                } },
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) { return motion(command, arguments, options, false); } },
            { .word = "scroll",
                .kind = CommandKind::send,
                .arguments = "DX DY",
                .summary = "scroll",
                .minArguments = 2,
                .maxArguments = 2,
                .options = { {
                    .name = "--udp",
                } },
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) { return motion(command, arguments, options, true); } },
            { .word = "click",
                .kind = CommandKind::send,
                .arguments = "[BUTTON]",
                .summary = "BUTTON: left (default), right, middle",
                .maxArguments = 1,
                .options = { { .name = "--count", .value = "N" } },
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
                    // With --count 3 the loop queues three messages with the counts 1, 2 and 3;
                    // without the option there is one with count 1. More than 10 is refused.
                    std::int64_t count = 1;
                    if (auto given = options.find("--count"); given != options.end()) {
                        auto value = integer("--count", given->second, 1, 10);
                        if (!value)
                            return fail(value.error());
                        count = *value;
                    }
                    // A double click is two clicks, the second counted as such, as the phone sends them.
                    for (std::int64_t i = 1; i <= count; ++i)
                        command.messages.push_back(msg::Click { .button = *which, .count = i });
                    return {};
                } },
            { .word = "down",
                .kind = CommandKind::send,
                .arguments = "[BUTTON]",
                .summary = "press a button",
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
                    command.messages.push_back(msg::ButtonDown { .value = *which });
                    return {};
                } },
            { .word = "up",
                .kind = CommandKind::send,
                .arguments = "[BUTTON]",
                .summary = "release a button",
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
                    command.messages.push_back(msg::ButtonUp { .value = *which });
                    return {};
                } },
            { .word = "type",
                .kind = CommandKind::send,
                .arguments = "TEXT",
                .summary = "type the text",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    // The text is one argument, so words with blanks between them must be quoted:
                    // "type hello world" without quotes fails with "type takes no argument
                    // 'world'".
                    command.messages.push_back(msg::Text { .value = arguments[0] });
                    return {};
                } },
            { .word = "key",
                .kind = CommandKind::send,
                .arguments = "NAME",
                .summary = "returnKey, delete, forwardDelete, tab, escape, space, left, right, up, down",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto key = wireName<SpecialKey>("key", arguments[0]);
                    if (!key)
                        return fail(key.error());
                    command.messages.push_back(msg::Key { .value = *key });
                    return {};
                } },
            { .word = "shortcut",
                .kind = CommandKind::send,
                .arguments = "KEY [MOD...]",
                .summary = "MOD: command, option, control, shift",
                .minArguments = 1,
                .maxArguments = 5,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    msg::Shortcut shortcut;
                    // Key names are tried before single characters: "tab" becomes the special key,
                    // "a" a character, and "ab" is neither and fails. An empty key fails as well,
                    // since isOneCharacter refuses it.
                    if (auto special = enumFromText<SpecialKey>(arguments[0]))
                        shortcut.key = KeyStroke::special(*special);
                    else if (isOneCharacter(arguments[0]))
                        shortcut.key = KeyStroke::character(arguments[0]);
                    else
                        return fail("shortcut key '" + arguments[0] + "' is neither one character nor a key name");
                    // Starts at 1 because argument 0 is the key. The limit of 5 arguments leaves
                    // room for the four modifiers; they are kept in the order given, and a
                    // repeated one is kept twice.
                    for (std::size_t i = 1; i < arguments.size(); ++i) {
                        auto modifier = wireName<Modifier>("modifier", arguments[i]);
                        if (!modifier)
                            return fail(modifier.error());
                        shortcut.mods.push_back(*modifier);
                    }
                    command.messages.push_back(std::move(shortcut));
                    return {};
                } },
            { .word = "media",
                .kind = CommandKind::send,
                .arguments = "NAME",
                .summary = "playPause, next, previous, volumeUp, volumeDown, mute",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto key = wireName<MediaKey>("media key", arguments[0]);
                    if (!key)
                        return fail(key.error());
                    command.messages.push_back(msg::Media { .value = *key });
                    return {};
                } },
            { .word = "action",
                .kind = CommandKind::send,
                .arguments = "NAME",
                .summary = "missionControl, appExpose, spaceLeft, spaceRight, lockScreen, sleepDisplay",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto action = wireName<SystemAction>("action", arguments[0]);
                    if (!action)
                        return fail(action.error());
                    command.messages.push_back(msg::Action { .value = *action });
                    return {};
                } },
            { .word = "apps",
                .kind = CommandKind::apps,
                .summary = "the running applications",
                .options = { {
                    .name = "--json",
                } },
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    return {};
                } },
            { .word = "activate",
                .kind = CommandKind::send,
                .arguments = "ID",
                .summary = "bring an application to the front",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    command.messages.push_back(msg::Activate { .appID = arguments[0] });
                    return {};
                } },
            { .word = "icon",
                .kind = CommandKind::icon,
                .arguments = "ID",
                .summary = "save an application's icon as PNG",
                .minArguments = 1,
                .maxArguments = 1,
                .options = { { .name = "-o", .value = "FILE", .required = true } },
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) -> Result<void, Error> {
                    auto output = options.find("-o");
                    // The option is marked as required in the table, but it is only here that a
                    // missing one is refused. An empty name is refused too. "--output FILE"
                    // arrives here under "-o".
                    if (output == options.end() || output->second.empty())
                        return fail(std::string("icon needs -o FILE"));
                    command.appID = arguments[0];
                    command.output = output->second;
                    return {};
                } },
            { .word = "clipboard",
                .kind = CommandKind::clipboardGet,
                .arguments = "get | set TEXT",
                .summary = "print the clipboard text, or set it (and paste it)",
                .minArguments = 1,
                .maxArguments = 2,
                .options = { {
                    .name = "--paste",
                } },
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) -> Result<void, Error> {
                    // "get" with a further argument or with --paste does not match and falls
                    // through to the usage error at the end, instead of ignoring what was given
                    // too much.
                    if (arguments[0] == "get" && arguments.size() == 1 && !options.contains("--paste"))
                        return {};
                    if (arguments[0] == "set" && arguments.size() == 2) {
                        // The table can give a word one kind only, and for clipboard that is
                        // clipboardGet. Setting the text is an ordinary message, so the kind is
                        // changed here; this works because buildCommand sets the kind before it
                        // calls build.
                        command.kind = CommandKind::send;
                        command.messages.push_back(
                            msg::ClipboardSet { .text = arguments[1], .paste = options.contains("--paste") });
                        return {};
                    }
                    return fail(std::string("clipboard takes 'get' or 'set TEXT [--paste]'"));
                } },
            { .word = "now-playing",
                .kind = CommandKind::nowPlaying,
                .summary = "the playing track",
                .options = { {
                    .name = "--watch",
                } },
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.watch = options.contains("--watch");
                    return {};
                } },
            { .word = "seek",
                .kind = CommandKind::send,
                .arguments = "SECONDS",
                .summary = "move the playing track",
                .minArguments = 1,
                .maxArguments = 1,
                .build = [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto position = number("seek", arguments[0]);
                    if (!position)
                        return fail(position.error());
                    // A negative position gets this message rather than "unknown option" because
                    // looksNumeric lets "-3" through as an argument.
                    if (*position < 0)
                        return fail("seek needs a position of 0 seconds or more, not '" + arguments[0] + "'");
                    command.messages.push_back(msg::Seek { .value = *position });
                    return {};
                } },
            { .word = "ready",
                .kind = CommandKind::send,
                .summary = "tell the computer this phone is ready",
                .build = [](RemoteCommand& command, const Arguments&, const Options&) -> Result<void, Error> {
                    command.messages.push_back(msg::Ready {});
                    return {};
                } },
            { .word = "ping",
                .kind = CommandKind::ping,
                .summary = "datagram round trips",
                .options = { { .name = "--count", .value = "N" }, { .name = "--interval", .value = "MS" } },
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    if (auto given = options.find("--count"); given != options.end()) {
                        auto value = integer("--count", given->second, 1, 1000000);
                        if (!value)
                            return fail(value.error());
                        command.count = *value;
                    }
                    if (auto given = options.find("--interval"); given != options.end()) {
                        // Zero is allowed, unlike for the options read with seconds; the unit here
                        // is whole milliseconds, so "0.5" is refused.
                        auto value = integer("--interval", given->second, 0, 60000);
                        if (!value)
                            return fail(value.error());
                        command.interval = std::chrono::milliseconds(*value);
                    }
                    return {};
                } },
            { .word = "wake",
                .kind = CommandKind::wake,
                .arguments = "MAC",
                .summary = "send a Wake-on-LAN packet",
                .minArguments = 1,
                .maxArguments = 1,
                .options = { { .name = "--address", .value = "ADDR" }, { .name = "--port", .value = "P" } },
                .connects = false,
                .build = [](RemoteCommand& command, const Arguments& arguments,
                             const Options& options) -> Result<void, Error> {
                    // The argument and the --address value are stored as given; their form is not
                    // checked at this point.
                    command.mac = arguments[0];
                    if (auto given = options.find("--address"); given != options.end())
                        command.address = given->second;
                    // This is the command's own --port, listed in its options, and it goes to
                    // wakePort. It has nothing to do with the connection option of the same name,
                    // which is why it also works in a shell session.
                    if (auto given = options.find("--port"); given != options.end()) {
                        auto value = integer("--port", given->second, 1, 65535);
                        if (!value)
                            return fail(value.error());
                        command.wakePort = static_cast<std::uint16_t>(*value);
                    }
                    return {};
                } },
            { .word = "peek",
                .kind = CommandKind::peek,
                .summary = "watch the screen: a line per packet, the frames as PNG in DIR, a summary",
                .options = { { .name = "--max-width", .value = "W" }, { .name = "--seconds", .value = "S" },
                    { .name = "--frames", .value = "N" }, { .name = "-o", .value = "DIR" },
                    { .name = "--keyframe-every", .value = "S" },
                    {
                        .name = "--view",
                    } },
                .build = [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    PeekRequest& peek = command.peek;
                    if (auto given = options.find("--max-width"); given != options.end()) {
                        auto value = integer("--max-width", given->second, 1, 3840);
                        if (!value)
                            return fail(value.error());
                        peek.maxWidth = *value;
                    }
                    // Both would set an end to the watching, so only one may be given. Tested
                    // before either value is parsed: with both present this message comes even if
                    // one of them is not a number.
                    if (options.contains("--seconds") && options.contains("--frames"))
                        return fail(std::string("peek takes --seconds or --frames, not both"));
                    if (auto given = options.find("--seconds"); given != options.end()) {
                        auto value = seconds("--seconds", given->second);
                        if (!value)
                            return fail(value.error());
                        peek.duration = *value;
                    }
                    if (auto given = options.find("--frames"); given != options.end()) {
                        auto value = integer("--frames", given->second, 1, 1000000);
                        if (!value)
                            return fail(value.error());
                        peek.frames = *value;
                    }
                    if (auto given = options.find("--keyframe-every"); given != options.end()) {
                        auto value = seconds("--keyframe-every", given->second);
                        if (!value)
                            return fail(value.error());
                        peek.keyframeEvery = *value;
                    }
                    if (auto given = options.find("-o"); given != options.end()) {
                        // Leaving out -o is fine and leaves the folder as it is; giving it with an
                        // empty value is an error, so that it does not pass for an option that was
                        // left out.
                        if (given->second.empty())
                            return fail(std::string("-o needs a folder"));
                        peek.folder = given->second;
                    }
                    peek.view = options.contains("--view");
                    return {};
                } },
            {
                .word = "shell",
                .kind = CommandKind::shell,
                .summary = "one connection, one command per line of standard input",
                .inShell = false,
            },
        };
        return table;
    }
#pragma GCC diagnostic pop

    // Options that belong to the connection and not to a command. buildCommand uses the list to
    // let them through, and connectionOf reads their values; a new one needs a change in both
    // places and in knownOptions.
    constexpr std::string_view connectionOptions[] = { "--host", "--port", "--to", "--name", "--timeout" };

    bool isConnectionOption(std::string_view name)
    {
        return std::find(std::begin(connectionOptions), std::end(connectionOptions), name)
            != std::end(connectionOptions);
    }

    // Finds the table entry for the first positional word, checks options and argument count
    // against it and lets its build function fill in the rest. The values of connection options
    // are not looked at here; a bad --timeout is found by connectionOf.
    Result<RemoteCommand, Error> buildCommand(const Words& words, bool inShell)
    {
        if (words.positional.empty())
            return fail(std::string("no command given"));
        const std::string& word = words.positional[0];
        const auto& table = commandTable();
        auto info = std::find_if(table.begin(), table.end(), [&](const CommandInfo& c) { return c.word == word; });
        if (info == table.end())
            return fail("unknown command '" + word + "'");
        if (inShell && !info->inShell)
            return fail(word + " is not available in a shell session");
        for (const auto& [name, value] : words.options) {
            // The command's own options come first, so that the --port of wake is accepted
            // although wake opens no connection and --port is also a connection option.
            if (info->takes(name))
                continue;
            // In a shell session the connection already exists, so connection options on a single
            // line are refused with a message that says so.
            if (isConnectionOption(name) && !inShell && info->connects)
                continue;
            // --name and --timeout mean nothing to a command without a connection; they are let through so
            // a script can pass them to every command.
            if (!inShell && !info->connects && (name == "--name" || name == "--timeout"))
                continue;
            // Options that are known but foreign to the command end here, for example --count
            // given to move. The same goes for --help on a shell line, since only parseInvocation
            // handles it.
            return fail(
                word + " takes no " + name + (inShell && isConnectionOption(name) ? " in a shell session" : ""));
        }
        // The command word itself is left out. The range is valid because an empty list was
        // refused at the top.
        Arguments arguments(words.positional.begin() + 1, words.positional.end());
        if (arguments.size() < info->minArguments)
            return fail(word + " needs more arguments");
        // Names the first argument that is too much: "move 1 2 3" has a limit of 2, so
        // arguments[2], the "3", is shown.
        if (arguments.size() > info->maxArguments)
            return fail(word + " takes no argument '" + arguments[info->maxArguments] + "'");
        RemoteCommand command;
        // Must be set before build runs, because the build function of clipboard may replace it.
        command.kind = info->kind;
        command.word = word;
        if (info->build) {
            if (auto built = info->build(command, arguments, words.options); !built)
                return fail(built.error());
        }
        return command;
    }

    // Collects where and how to connect. For a command that connects, the result has either a name
    // from --to or a host with a port, never both. Needs the command already built, as its kind
    // decides whether a target is required.
    Result<ConnectionOptions, Error> connectionOf(const Options& options, const RemoteCommand& command)
    {
        ConnectionOptions connection;
        // Gives null for an absent option and a pointer to the text for a given one, so that an
        // empty value can be told from a missing one. The pointer refers into options and is valid
        // as long as the map is.
        auto find = [&](std::string_view name) -> const std::string* {
            auto found = options.find(name);
            return found == options.end() ? nullptr : &found->second;
        };
        if (auto* name = find("--name"))
            connection.deviceName = *name;
        if (auto* timeout = find("--timeout")) {
            auto value = seconds("--timeout", *timeout);
            if (!value)
                return fail(value.error());
            connection.timeout = *value;
        }
        // These are the two commands in the table that do not connect. They must return before the
        // target is checked, or they would be asked for --host and --port, and the port meant for
        // wake would be read as that of a connection.
        if (command.kind == CommandKind::discover || command.kind == CommandKind::wake)
            return connection;
        if (auto* to = find("--to")) {
            // The presence counts, not the value: even an empty --host beside --to is refused.
            if (find("--host") || find("--port"))
                return fail(std::string("--to cannot be used with --host or --port"));
            if (to->empty())
                return fail(std::string("--to needs a name"));
            connection.to = *to;
            return connection;
        }
        auto* host = find("--host");
        auto* port = find("--port");
        // One without the other is not enough; there is no default port.
        if (!host || !port)
            return fail(command.word + " needs --host H --port P, or --to NAME");
        if (host->empty())
            return fail(std::string("--host needs an address"));
        auto number = integer("--port", *port, 1, 65535);
        if (!number)
            return fail(number.error());
        connection.host = *host;
        connection.port = static_cast<std::uint16_t>(*number);
        return connection;
    }

} // namespace

// Parses the arguments of the program in three steps: sort the words, build the command, read the
// connection. The first error is returned as text. Either all of the command and connection are
// filled in or, for help and version, only the flag.
Result<Invocation, std::string> parseInvocation(std::span<const std::string> arguments)
{
    auto words = sortWords(arguments);
    if (!words)
        return fail(words.error());
    Invocation invocation;
    // Asked before the command is built, so help works without a command and beside an incomplete
    // one such as "move --help". The words are sorted first, though: an unknown option is an error
    // even next to --help. With both --help and --version, help wins.
    if (words->options.contains("--help") || words->options.contains("-h")) {
        invocation.help = true;
        return invocation;
    }
    if (words->options.contains("--version")) {
        invocation.version = true;
        return invocation;
    }
    auto command = buildCommand(*words, false);
    if (!command)
        return fail(command.error());
    // Comes after buildCommand, so a wrong command or a foreign option is reported before a
    // missing host.
    auto connection = connectionOf(words->options, *command);
    if (!connection)
        return fail(connection.error());
    invocation.command = std::move(*command);
    invocation.connection = std::move(*connection);
    return invocation;
}

// Has three outcomes: an error text, an empty optional for a line with no words, or a command. The
// caller must test both layers. The line passes through the same sorting and table as the
// program's arguments, after splitWords has done what a shell does for those.
Result<std::optional<RemoteCommand>, std::string> parseShellLine(std::string_view line)
{
    auto split = splitWords(line);
    if (!split)
        return fail(split.error());
    // A blank line is not an error. A line holding only a pair of quotes is different: it has one
    // empty word and fails as an unknown command.
    if (split->empty())
        return std::optional<RemoteCommand>();
    auto words = sortWords(*split);
    if (!words)
        return fail(words.error());
    // The flag keeps out the commands that are not for a session and the connection options.
    auto command = buildCommand(*words, true);
    if (!command)
        return fail(command.error());
    return std::optional<RemoteCommand>(std::move(*command));
}

// Splits a line in the manner of a POSIX shell, with quotes and backslashes but without expansion
// of variables or patterns. Adjacent pieces join into one word: 'a b'"c" gives the single word a
// bc. A quote left open or a backslash at the very end is an error.
Result<std::vector<std::string>, std::string> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    // Tells an empty word from no word at all. The text alone cannot: after a pair of quotes with
    // nothing inside, word is empty and yet must be kept.
    bool inWord = false;
    enum class Quote {
        none,
        single,
        double_
    } quote = Quote::none;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        switch (quote) {
        // Within single quotes everything up to the next single quote is literal, backslashes and
        // blanks included, so a single quote cannot be written there.
        case Quote::single:
            if (c == '\'')
                quote = Quote::none;
            else
                word += c;
            // Goes on with the next character of the line, not to the code below the switch, which
            // deals with unquoted text only.
            continue;
        case Quote::double_:
            if (c == '"') {
                quote = Quote::none;
            } else if (c == '\\' && i + 1 < line.size()
                && std::string_view("\\\"$`").find(line[i + 1]) != std::string_view::npos) {
                // Within double quotes a backslash escapes only a backslash, a double quote, a
                // dollar sign or a backquote. Before another character it stays: "a\n" gives the
                // three characters a, backslash and n.
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        case Quote::none:
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Several blanks in a row, or blanks at the start of the line, find no open word and
            // add nothing.
            if (inWord)
                words.push_back(std::move(word));
            // A string that was moved from has an unspecified value, so it is cleared before the
            // next word is gathered in it.
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the character is examined, so that an opening quote alone begins a word. This
        // is what keeps the empty text in a line such as type "".
        inWord = true;
        if (c == '\'') {
            quote = Quote::single;
        } else if (c == '"') {
            quote = Quote::double_;
        } else if (c == '\\') {
            // Without this test the read of the next character would go past the end of the line.
            if (i + 1 >= line.size())
                return fail(std::string("a backslash ends the line"));
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != Quote::none)
        return fail(std::string("a quote is not closed"));
    // The last word has no blank behind it to close it, so it is added here.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// The list of commands comes from commandTable, so a new entry appears here without further work.
// The usage lines at the top and the exit codes at the end are fixed text and must be kept in step
// by hand.
std::string remoteUsageText()
{
    std::string text = "Usage: tessil-remote discover [--json] [--wait SECONDS]\n"
                       "       tessil-remote [CONNECTION] COMMAND [ARGUMENTS]\n"
                       "       tessil-remote --version | --help\n"
                       "CONNECTION: --host H --port P | --to NAME, and optionally --name DEVICE, --timeout SECONDS\n"
                       "Commands:\n";
    // Width of the synopsis column, not counting the two blanks in front of it.
    constexpr std::size_t column = 30;
    for (const auto& command : commandTable()) {
        const std::string synopsis = command.synopsis();
        text += "  " + synopsis;
        // "click [BUTTON] [--count N]" has 26 characters and gets 4 blanks, so the summaries line
        // up. From 30 to 59 the summary follows after two blanks, as for wake with 36. From 60 on,
        // as for peek with 86, it moves to a line of its own, indented to the column. The first
        // test also keeps the unsigned subtraction from wrapping around.
        if (synopsis.size() < column)
            text += std::string(column - synopsis.size(), ' ');
        else if (synopsis.size() < 2 * column)
            text += "  ";
        else
            text += "\n  " + std::string(column, ' ');
        text += std::string(command.summary) + "\n";
    }
    text += "Exit status: 0 done, 1 other failure, 2 bad command or option, 3 host not found, 4 connection refused or\n"
            "unreachable, 5 refused by the computer, 6 pairing cancelled, 7 timeout, 8 not paired (run pair)\n";
    return text;
}

} // namespace tessil
