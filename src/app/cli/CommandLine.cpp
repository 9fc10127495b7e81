// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/CommandLine.h"

#include <charconv>

namespace tessil {

namespace {

    std::string quoted(std::string_view text)
    {
        return "'" + std::string(text) + "'";
    }

    Result<std::uint16_t, std::string> parsePort(std::string_view option, std::string_view text)
    {
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
            return fail(std::string(option) + " needs a number from 0 to 65535, not " + quoted(text));
        return static_cast<std::uint16_t>(value);
    }

} // namespace

Result<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandLine result;
    bool sawServeOption = false;
    std::optional<std::string_view> subcommand;
    std::vector<std::string_view> operands;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string_view> inlineValue;
        if (argument.starts_with("--")) {
            if (auto equals = argument.find('='); equals != std::string_view::npos) {
                inlineValue = argument.substr(equals + 1);
                argument = argument.substr(0, equals);
            }
        }
        auto takeValue = [&]() -> Result<std::string_view, std::string> {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                return fail(std::string(argument) + " needs a value");
            return arguments[++i];
        };
        auto refuseValue = [&]() -> Result<void, std::string> {
            if (inlineValue)
                return fail(std::string(argument) + " takes no value");
            return {};
        };

        if (argument == "--help" || argument == "-h") {
            if (auto ok = refuseValue(); !ok)
                return fail(ok.error());
            result.command = CommandLine::Command::help;
            return result;
        }
        if (argument == "--version") {
            if (auto ok = refuseValue(); !ok)
                return fail(ok.error());
            result.command = CommandLine::Command::version;
            return result;
        }
        if (argument == "--headless") {
            if (auto ok = refuseValue(); !ok)
                return fail(ok.error());
            result.headless = true;
            sawServeOption = true;
        } else if (argument == "--port" || argument == "--udp-port") {
            auto value = takeValue();
            if (!value)
                return fail(value.error());
            auto port = parsePort(argument, *value);
            if (!port)
                return fail(port.error());
            (argument == "--port" ? result.port : result.udpPort) = *port;
            sawServeOption = true;
        } else if (argument == "--name") {
            auto value = takeValue();
            if (!value)
                return fail(value.error());
            if (value->empty())
                return fail(std::string("--name needs a non-empty name"));
            result.name = std::string(*value);
            sawServeOption = true;
        } else if (argument == "--all" && subcommand == "forget") {
            if (auto ok = refuseValue(); !ok)
                return fail(ok.error());
            result.forgetAll = true;
        } else if (argument.starts_with("-") && argument.size() > 1) {
            return fail("unknown option " + quoted(argument));
        } else if (!subcommand) {
            if (argument != "phones" && argument != "forget" && argument != "pairing" && argument != "approve"
                && argument != "deny")
                return fail("unknown command " + quoted(argument));
            subcommand = argument;
        } else {
            operands.push_back(argument);
        }
    }

    if (!subcommand)
        return result;
    if (sawServeOption)
        return fail(std::string(*subcommand) + " takes no server options");
    if (*subcommand == "phones" || *subcommand == "pairing" || *subcommand == "deny") {
        if (!operands.empty())
            return fail(std::string(*subcommand) + " takes no arguments");
        result.command = *subcommand == "phones" ? CommandLine::Command::listPhones
            : *subcommand == "pairing"           ? CommandLine::Command::pairing
                                                 : CommandLine::Command::deny;
        return result;
    }
    if (*subcommand == "approve") {
        result.command = CommandLine::Command::approve;
        // The code as either screen shows it: "123456" or "123 456", in one argument or two.
        for (std::string_view operand : operands) {
            for (char c : operand) {
                if (c >= '0' && c <= '9')
                    result.pairingCode += c;
                else if (c != ' ')
                    return fail("approve takes the code both screens show, not " + quoted(operand));
            }
        }
        if (!operands.empty() && result.pairingCode.empty())
            return fail(std::string("approve takes the code both screens show, or nothing"));
        return result;
    }
    result.command = CommandLine::Command::forget;
    if (result.forgetAll) {
        if (!operands.empty())
            return fail(std::string("forget takes either a phone's id or --all"));
        return result;
    }
    if (operands.size() != 1 || operands.front().empty())
        return fail(std::string("forget needs one phone id, or --all"));
    result.forgetID = std::string(operands.front());
    return result;
}

std::string usageText()
{
    return "Usage:\n"
           "  tessil [--headless] [--port N] [--udp-port N] [--name NAME]\n"
           "                                                 serve paired phones\n"
           "  tessil phones                                  list the paired phones (id and name)\n"
           "  tessil forget ID | --all                       forget one phone or all of them\n"
           "  tessil pairing                                 show the phone waiting to pair and its code\n"
           "  tessil approve [CODE]                          pair it (only if it shows CODE, when given)\n"
           "  tessil deny                                    refuse it\n"
           "  tessil --version | --help\n"
           "\n"
           "Options:\n"
           "  --headless    no windows: pairing requests are answered on this terminal\n"
           "  --port N      TCP port to listen on, 0 to 65535 (default: the setting port, else 47470;\n"
           "                0: the system chooses)\n"
           "  --udp-port N  UDP port for pointer motion, likewise (default: the setting udpPort, else 47470)\n"
           "  --name NAME   the name phones see (default: the setting name, else this computer's name)\n"
           "\n"
           "Settings are read from $XDG_CONFIG_HOME/tessil/settings.json and applied again when it changes (or on\n"
           "SIGHUP); an option given here wins over the setting.\n";
}

} // namespace tessil
