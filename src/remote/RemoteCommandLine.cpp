// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteCommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace tessil {

namespace {

    using Error = std::string;
    using Options = std::map<std::string, std::string, std::less<>>;

    struct OptionInfo {
        std::string_view name;
        bool takesValue;
    };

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
        { "--help", false },
        { "-h", false },
        { "--version", false },
    };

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
        if (word.size() < 2 || word[0] != '-')
            return false;
        double value;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        return error == std::errc() && end == word.data() + word.size();
    }

    struct Words {
        std::vector<std::string> positional;
        Options options;
    };

    Result<Words, Error> sortWords(std::span<const std::string> arguments)
    {
        Words words;
        bool optionsEnded = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& word = arguments[i];
            if (optionsEnded || word.empty() || word[0] != '-' || word == "-" || looksNumeric(word)) {
                words.positional.push_back(word);
                continue;
            }
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            std::string name = word;
            std::optional<std::string> value;
            if (auto equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
            }
            const OptionInfo* option = findOption(name);
            if (!option)
                return fail("unknown option " + name);
            if (option->takesValue && !value) {
                if (i + 1 >= arguments.size())
                    return fail(name + " needs a value");
                value = arguments[++i];
            } else if (!option->takesValue && value) {
                return fail(name + " takes no value");
            }
            words.options[name == "--output" ? "-o" : name] = value.value_or("");
        }
        return words;
    }

    Result<double, Error> number(std::string_view what, const std::string& text)
    {
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return fail(std::string(what) + " needs a number, not '" + text + "'");
        return value;
    }

    Result<std::int64_t, Error> integer(
        std::string_view what, const std::string& text, std::int64_t low, std::int64_t high)
    {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
            return fail(std::string(what) + " needs a whole number from " + std::to_string(low) + " to "
                + std::to_string(high) + ", not '" + text + "'");
        return value;
    }

    Result<std::chrono::milliseconds, Error> seconds(std::string_view what, const std::string& text)
    {
        auto value = number(what, text);
        if (!value)
            return fail(value.error());
        if (*value <= 0 || *value > 86400)
            return fail(std::string(what) + " needs a number of seconds above 0, not '" + text + "'");
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*value * 1000)));
    }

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
        auto lead = static_cast<unsigned char>(text[0]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        return length == text.size();
    }

    using Arguments = std::vector<std::string>;
    using Builder = std::function<Result<void, Error>(RemoteCommand&, const Arguments&, const Options&)>;

    struct CommandInfo {
        std::string_view word;
        CommandKind kind;
        std::size_t minArguments;
        std::size_t maxArguments;
        std::set<std::string_view> options; // besides the connection options
        bool connects = true;
        bool inShell = true;
        Builder build;
    };

    Result<MouseButton, Error> button(const Arguments& arguments)
    {
        return arguments.empty() ? MouseButton::left : wireName<MouseButton>("button", arguments[0]);
    }

    Result<void, Error> motion(RemoteCommand& command, const Arguments& arguments, const Options& options, bool scroll)
    {
        auto dx = number("DX", arguments[0]);
        if (!dx)
            return fail(dx.error());
        auto dy = number("DY", arguments[1]);
        if (!dy)
            return fail(dy.error());
        if (options.contains("--udp")) {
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

    const std::vector<CommandInfo>& commandTable()
    {
        static const std::vector<CommandInfo> table {
            { "discover", CommandKind::discover, 0, 0, { "--json", "--wait" }, false, false,
                [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    if (auto wait = options.find("--wait"); wait != options.end()) {
                        auto value = seconds("--wait", wait->second);
                        if (!value)
                            return fail(value.error());
                        command.wait = *value;
                    }
                    return {};
                } },
            { "pair", CommandKind::pair, 0, 0, {}, true, false, {} },
            { "info", CommandKind::info, 0, 0, { "--json" }, true, true,
                [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    return {};
                } },
            { "move", CommandKind::send, 2, 2, { "--udp" }, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) {
                    return motion(command, arguments, options, false);
                } },
            { "scroll", CommandKind::send, 2, 2, { "--udp" }, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) {
                    return motion(command, arguments, options, true);
                } },
            { "click", CommandKind::send, 0, 1, { "--count" }, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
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
            { "down", CommandKind::send, 0, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
                    command.messages.push_back(msg::ButtonDown { .value = *which });
                    return {};
                } },
            { "up", CommandKind::send, 0, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto which = button(arguments);
                    if (!which)
                        return fail(which.error());
                    command.messages.push_back(msg::ButtonUp { .value = *which });
                    return {};
                } },
            { "type", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    command.messages.push_back(msg::Text { .value = arguments[0] });
                    return {};
                } },
            { "key", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto key = wireName<SpecialKey>("key", arguments[0]);
                    if (!key)
                        return fail(key.error());
                    command.messages.push_back(msg::Key { .value = *key });
                    return {};
                } },
            { "shortcut", CommandKind::send, 1, 5, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    msg::Shortcut shortcut;
                    if (auto special = enumFromText<SpecialKey>(arguments[0]))
                        shortcut.key = KeyStroke::special(*special);
                    else if (isOneCharacter(arguments[0]))
                        shortcut.key = KeyStroke::character(arguments[0]);
                    else
                        return fail("shortcut key '" + arguments[0] + "' is neither one character nor a key name");
                    for (std::size_t i = 1; i < arguments.size(); ++i) {
                        auto modifier = wireName<Modifier>("modifier", arguments[i]);
                        if (!modifier)
                            return fail(modifier.error());
                        shortcut.mods.push_back(*modifier);
                    }
                    command.messages.push_back(std::move(shortcut));
                    return {};
                } },
            { "media", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto key = wireName<MediaKey>("media key", arguments[0]);
                    if (!key)
                        return fail(key.error());
                    command.messages.push_back(msg::Media { .value = *key });
                    return {};
                } },
            { "action", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto action = wireName<SystemAction>("action", arguments[0]);
                    if (!action)
                        return fail(action.error());
                    command.messages.push_back(msg::Action { .value = *action });
                    return {};
                } },
            { "apps", CommandKind::apps, 0, 0, { "--json" }, true, true,
                [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.json = options.contains("--json");
                    return {};
                } },
            { "activate", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    command.messages.push_back(msg::Activate { .appID = arguments[0] });
                    return {};
                } },
            { "icon", CommandKind::icon, 1, 1, { "-o" }, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) -> Result<void, Error> {
                    auto output = options.find("-o");
                    if (output == options.end() || output->second.empty())
                        return fail(std::string("icon needs -o FILE"));
                    command.appID = arguments[0];
                    command.output = output->second;
                    return {};
                } },
            { "clipboard", CommandKind::clipboardGet, 1, 2, { "--paste" }, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) -> Result<void, Error> {
                    if (arguments[0] == "get" && arguments.size() == 1 && !options.contains("--paste"))
                        return {};
                    if (arguments[0] == "set" && arguments.size() == 2) {
                        command.kind = CommandKind::send;
                        command.messages.push_back(
                            msg::ClipboardSet { .text = arguments[1], .paste = options.contains("--paste") });
                        return {};
                    }
                    return fail(std::string("clipboard takes 'get' or 'set TEXT [--paste]'"));
                } },
            { "now-playing", CommandKind::nowPlaying, 0, 0, { "--watch" }, true, true,
                [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    command.watch = options.contains("--watch");
                    return {};
                } },
            { "seek", CommandKind::send, 1, 1, {}, true, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options&) -> Result<void, Error> {
                    auto position = number("seek", arguments[0]);
                    if (!position)
                        return fail(position.error());
                    if (*position < 0)
                        return fail("seek needs a position of 0 seconds or more, not '" + arguments[0] + "'");
                    command.messages.push_back(msg::Seek { .value = *position });
                    return {};
                } },
            { "ready", CommandKind::send, 0, 0, {}, true, true,
                [](RemoteCommand& command, const Arguments&, const Options&) -> Result<void, Error> {
                    command.messages.push_back(msg::Ready {});
                    return {};
                } },
            { "ping", CommandKind::ping, 0, 0, { "--count", "--interval" }, true, true,
                [](RemoteCommand& command, const Arguments&, const Options& options) -> Result<void, Error> {
                    if (auto given = options.find("--count"); given != options.end()) {
                        auto value = integer("--count", given->second, 1, 1000000);
                        if (!value)
                            return fail(value.error());
                        command.count = *value;
                    }
                    if (auto given = options.find("--interval"); given != options.end()) {
                        auto value = integer("--interval", given->second, 0, 60000);
                        if (!value)
                            return fail(value.error());
                        command.interval = std::chrono::milliseconds(*value);
                    }
                    return {};
                } },
            { "wake", CommandKind::wake, 1, 1, { "--address", "--port" }, false, true,
                [](RemoteCommand& command, const Arguments& arguments, const Options& options) -> Result<void, Error> {
                    command.mac = arguments[0];
                    if (auto given = options.find("--address"); given != options.end())
                        command.address = given->second;
                    if (auto given = options.find("--port"); given != options.end()) {
                        auto value = integer("--port", given->second, 1, 65535);
                        if (!value)
                            return fail(value.error());
                        command.wakePort = static_cast<std::uint16_t>(*value);
                    }
                    return {};
                } },
            { "shell", CommandKind::shell, 0, 0, {}, true, false, {} },
        };
        return table;
    }

    constexpr std::string_view connectionOptions[] = { "--host", "--port", "--to", "--name", "--timeout" };

    bool isConnectionOption(std::string_view name)
    {
        return std::find(std::begin(connectionOptions), std::end(connectionOptions), name)
            != std::end(connectionOptions);
    }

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
            if (info->options.contains(name))
                continue;
            if (isConnectionOption(name) && !inShell && info->connects)
                continue;
            // --name and --timeout mean nothing to a command without a connection; they are let through so
            // a script can pass them to every command.
            if (!inShell && !info->connects && (name == "--name" || name == "--timeout"))
                continue;
            return fail(
                word + " takes no " + name + (inShell && isConnectionOption(name) ? " in a shell session" : ""));
        }
        Arguments arguments(words.positional.begin() + 1, words.positional.end());
        if (arguments.size() < info->minArguments)
            return fail(word + " needs more arguments");
        if (arguments.size() > info->maxArguments)
            return fail(word + " takes no argument '" + arguments[info->maxArguments] + "'");
        RemoteCommand command;
        command.kind = info->kind;
        command.word = word;
        if (info->build) {
            if (auto built = info->build(command, arguments, words.options); !built)
                return fail(built.error());
        }
        return command;
    }

    Result<ConnectionOptions, Error> connectionOf(const Options& options, const RemoteCommand& command)
    {
        ConnectionOptions connection;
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
        if (command.kind == CommandKind::discover || command.kind == CommandKind::wake)
            return connection;
        if (auto* to = find("--to")) {
            if (find("--host") || find("--port"))
                return fail(std::string("--to cannot be used with --host or --port"));
            if (to->empty())
                return fail(std::string("--to needs a name"));
            connection.to = *to;
            return connection;
        }
        auto* host = find("--host");
        auto* port = find("--port");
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

Result<Invocation, std::string> parseInvocation(std::span<const std::string> arguments)
{
    auto words = sortWords(arguments);
    if (!words)
        return fail(words.error());
    Invocation invocation;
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
    auto connection = connectionOf(words->options, *command);
    if (!connection)
        return fail(connection.error());
    invocation.command = std::move(*command);
    invocation.connection = std::move(*connection);
    return invocation;
}

Result<std::optional<RemoteCommand>, std::string> parseShellLine(std::string_view line)
{
    auto split = splitWords(line);
    if (!split)
        return fail(split.error());
    if (split->empty())
        return std::optional<RemoteCommand>();
    auto words = sortWords(*split);
    if (!words)
        return fail(words.error());
    auto command = buildCommand(*words, true);
    if (!command)
        return fail(command.error());
    return std::optional<RemoteCommand>(std::move(*command));
}

Result<std::vector<std::string>, std::string> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    enum class Quote {
        none,
        single,
        double_
    } quote = Quote::none;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        switch (quote) {
        case Quote::single:
            if (c == '\'')
                quote = Quote::none;
            else
                word += c;
            continue;
        case Quote::double_:
            if (c == '"') {
                quote = Quote::none;
            } else if (c == '\\' && i + 1 < line.size()
                && std::string_view("\\\"$`").find(line[i + 1]) != std::string_view::npos) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        case Quote::none:
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            quote = Quote::single;
        } else if (c == '"') {
            quote = Quote::double_;
        } else if (c == '\\') {
            if (i + 1 >= line.size())
                return fail(std::string("a backslash ends the line"));
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != Quote::none)
        return fail(std::string("a quote is not closed"));
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string remoteUsageText()
{
    return R"(Usage: tessil-remote discover [--json] [--wait SECONDS]
       tessil-remote [CONNECTION] COMMAND [ARGUMENTS]
       tessil-remote --version | --help
CONNECTION: --host H --port P | --to NAME, and optionally --name DEVICE, --timeout SECONDS
Commands:
  pair                          pair with the computer (compare the code on its screen)
  info [--json]                 what the computer tells a phone when it connects
  move DX DY [--udp]            move the pointer
  scroll DX DY [--udp]          scroll
  click [BUTTON] [--count N]    BUTTON: left (default), right, middle
  down [BUTTON], up [BUTTON]    press or release a button
  type TEXT                     type the text
  key NAME                      returnKey, delete, forwardDelete, tab, escape, space, left, right, up, down
  shortcut KEY [MOD...]         MOD: command, option, control, shift
  media NAME                    playPause, next, previous, volumeUp, volumeDown, mute
  action NAME                   missionControl, appExpose, spaceLeft, spaceRight, lockScreen, sleepDisplay
  apps [--json]                 the running applications
  activate ID                   bring an application to the front
  icon ID -o FILE               save an application's icon as PNG
  clipboard get                 print the clipboard text
  clipboard set TEXT [--paste]  set the clipboard text, and paste it
  now-playing [--watch]         the playing track
  seek SECONDS                  move the playing track
  ready                         tell the computer this phone is ready
  ping [--count N] [--interval MS]  datagram round trips
  wake MAC [--address ADDR] [--port P]  send a Wake-on-LAN packet
  shell                         one connection, one command per line of standard input
Exit status: 0 done, 1 other failure, 2 bad command or option, 3 host not found, 4 connection refused or
unreachable, 5 refused by the computer, 6 pairing cancelled, 7 timeout, 8 not paired (run pair)
)";
}

} // namespace tessil
