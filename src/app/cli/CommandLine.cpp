// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <array>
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

    constexpr std::array commands { "phones", "forget", "pairing", "approve", "deny", "status" };

    // The options, with the descriptions --help shows.
    struct Options {
        QCommandLineOption help { { "h", "help" }, "show this help" };
        QCommandLineOption version { "version", "show the program's version" };
        QCommandLineOption verbose { { "v", "verbose" }, "print debug lines too" };
        QCommandLineOption headless { "headless", "no windows: pairing requests are answered on this terminal" };
        QCommandLineOption port { "port",
            "TCP port to listen on, 0 to 65535 (default: the setting port, else 47470; 0: the system chooses)", "N" };
        QCommandLineOption udpPort { "udp-port",
            "UDP port for pointer motion, likewise (default: the setting udpPort, else 47470)", "N" };
        QCommandLineOption name { "name", "the name phones see (default: the setting name, else this computer's name)",
            "NAME" };
        QCommandLineOption all { "all", "with forget: every paired phone" };
        QCommandLineOption json { "json", "with status: one JSON object" };

        Options()
        {
            all.setFlags(QCommandLineOption::HiddenFromHelp);
            json.setFlags(QCommandLineOption::HiddenFromHelp);
        }

        void addTo(QCommandLineParser& parser) const
        {
            // A single dash is one option's name, so that -headless is never read as -h.
            parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
            parser.addOptions({ help, version, verbose, headless, port, udpPort, name, all, json });
        }
    };

    // The argument as it was written, up to its value, that named the option the parser did not know.
    std::string spelledAs(std::span<const std::string_view> arguments, const QString& unknown)
    {
        const std::string name = unknown.toStdString();
        for (std::string_view argument : arguments) {
            if (argument == "--")
                break;
            std::string_view option = argument.substr(0, argument.find('='));
            if (option == "-" + name || option == "--" + name)
                return std::string(option);
        }
        return "--" + name;
    }

    // The parser says what went wrong in a sentence of its own; tessil loads no translation of Qt's texts, so
    // the two that name an option's value are read back into this program's wording.
    std::string valueFault(const QString& parserText)
    {
        auto named = [&](const char* start) -> std::optional<std::string> {
            QString prefix = QString::fromLatin1(start);
            if (!parserText.startsWith(prefix) || !parserText.endsWith(QStringLiteral("'.")))
                return std::nullopt;
            return parserText.mid(prefix.size(), parserText.size() - prefix.size() - 2).toStdString();
        };
        if (auto option = named("Missing value after '"))
            return *option + " needs a value";
        if (auto option = named("Unexpected value after '"))
            return *option + " takes no value";
        return parserText.toStdString();
    }

} // namespace

Result<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> arguments)
{
    Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    QStringList list { QStringLiteral("tessil") };
    for (std::string_view argument : arguments)
        list.append(QString::fromUtf8(argument.data(), qsizetype(argument.size())));
    const bool parsed = parser.parse(list);

    CommandLine result;
    if (parser.isSet(options.help)) {
        result.command = CommandLine::Command::help;
        return result;
    }
    if (parser.isSet(options.version)) {
        result.command = CommandLine::Command::version;
        return result;
    }

    const QStringList positional = parser.positionalArguments();
    std::optional<std::string> subcommand;
    if (!positional.isEmpty()) {
        subcommand = positional.front().toStdString();
        if (std::find(commands.begin(), commands.end(), *subcommand) == commands.end())
            return fail("unknown command " + quoted(*subcommand));
    }
    if (!parser.unknownOptionNames().isEmpty())
        return fail("unknown option " + quoted(spelledAs(arguments, parser.unknownOptionNames().front())));
    if (!parsed)
        return fail(valueFault(parser.errorText()));
    if (parser.isSet(options.all) && subcommand != "forget")
        return fail(std::string("unknown option '--all'"));
    if (parser.isSet(options.json) && subcommand != "status")
        return fail(std::string("unknown option '--json'"));

    result.verbose = parser.isSet(options.verbose);
    result.headless = parser.isSet(options.headless);
    for (const auto* option : { &options.port, &options.udpPort }) {
        // Every value given is checked, the last one counts.
        const std::string spelled = "--" + option->names().front().toStdString();
        for (const QString& value : parser.values(*option)) {
            auto port = parsePort(spelled, value.toStdString());
            if (!port)
                return fail(port.error());
            (option == &options.port ? result.port : result.udpPort) = *port;
        }
    }
    for (const QString& value : parser.values(options.name)) {
        if (value.isEmpty())
            return fail(std::string("--name needs a non-empty name"));
        result.name = value.toStdString();
    }
    const bool sawServeOption = result.headless || result.port || result.udpPort || result.name;

    if (!subcommand)
        return result;
    if (sawServeOption)
        return fail(*subcommand + " takes no server options");
    std::vector<std::string> operands;
    for (qsizetype i = 1; i < positional.size(); ++i)
        operands.push_back(positional[i].toStdString());
    if (*subcommand == "status") {
        if (!operands.empty())
            return fail(std::string("status takes no arguments"));
        result.command = CommandLine::Command::status;
        result.json = parser.isSet(options.json);
        return result;
    }
    if (*subcommand == "phones" || *subcommand == "pairing" || *subcommand == "deny") {
        if (!operands.empty())
            return fail(*subcommand + " takes no arguments");
        result.command = *subcommand == "phones" ? CommandLine::Command::listPhones
            : *subcommand == "pairing"           ? CommandLine::Command::pairing
                                                 : CommandLine::Command::deny;
        return result;
    }
    if (*subcommand == "approve") {
        result.command = CommandLine::Command::approve;
        // The code as either screen shows it: "123456" or "123 456", in one argument or two.
        for (const std::string& operand : operands) {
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
    result.forgetAll = parser.isSet(options.all);
    if (result.forgetAll) {
        if (!operands.empty())
            return fail(std::string("forget takes either a phone's id or --all"));
        return result;
    }
    if (operands.size() != 1 || operands.front().empty())
        return fail(std::string("forget needs one phone id, or --all"));
    result.forgetID = operands.front();
    return result;
}

std::string usageText()
{
    // The commands are this program's own; the options' part is the parser's, from the descriptions above.
    QCommandLineParser parser;
    Options().addTo(parser);
    const QString generated = parser.helpText();
    const QString heading = QStringLiteral("Options:\n");
    const qsizetype from = generated.indexOf(heading);
    const QString options = from < 0 ? QString() : generated.mid(from).trimmed();
    return "Usage:\n"
           "  tessil [--headless] [--port N] [--udp-port N] [--name NAME] [-v]\n"
           "                                                 serve paired phones\n"
           "  tessil phones                                  list the paired phones (id and name)\n"
           "  tessil forget ID | --all                       forget one phone or all of them\n"
           "  tessil pairing                                 show the phone waiting to pair and its code\n"
           "  tessil approve [CODE]                          pair it (only if it shows CODE, when given)\n"
           "  tessil deny                                    refuse it\n"
           "  tessil status [--json]                         what the running instance serves, and why not\n"
           "  tessil --version | --help\n"
           "\n"
        + options.toStdString()
        + "\n\n"
          "Settings are read from $XDG_CONFIG_HOME/tessil/settings.json and applied again when it changes (or on\n"
          "SIGHUP); an option given here wins over the setting.\n";
}

} // namespace tessil
