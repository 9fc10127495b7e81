// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hostname/HostName.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <climits>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tessil {

namespace {

    // Finds a name to show for this computer by trying one source after another, passing over
    // those that give nothing but blanks. The overload without arguments asks hostnamed and hands
    // the answer to the one with two, which goes on to the machine-info file, the kernel's name
    // and a fixed word. prettyHostName() walks the file's text with a position that it shares with
    // shellValue(), which moves it over each value. Nothing is remembered between calls.
    bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\r';
    }

    // A newline counts as blank here but not for a single character, where the parser must still
    // see the line end. Empty text is blank too.
    bool isBlank(std::string_view text)
    {
        for (char c : text) {
            if (!isBlank(c) && c != '\n')
                return false;
        }
        return true;
    }

    // Reads one value as the shell would, from text[at] to the end of its line: single quotes keep everything
    // up to the next one, double quotes undo the escapes of \ " $ ` and line continuations, and outside quotes
    // a backslash keeps the next character. Unquoted blanks at either end are dropped.
    std::string shellValue(std::string_view text, std::size_t& at)
    {
        // Stops at a newline, so an assignment with nothing after its '=' gives an empty value and
        // does not take in the next line.
        while (at < text.size() && isBlank(text[at]))
            ++at;
        std::string value;
        std::size_t kept = 0; // the length up to the last character that was not an unquoted blank
        while (at < text.size() && text[at] != '\n') {
            char c = text[at++];
            if (c == '\'') {
                while (at < text.size() && text[at] != '\'')
                    value += text[at++];
                // Steps over the closing quote. When the text ends inside the quotes, at lands one
                // past the end, which is why every loop tests at < size and never !=.
                ++at;
            } else if (c == '"') {
                while (at < text.size() && text[at] != '"') {
                    char d = text[at++];
                    if (d == '\\' && at < text.size()) {
                        char next = text[at];
                        if (next == '\n') {
                            ++at;
                            continue;
                        }
                        // Before any other character the backslash itself is kept: \t within
                        // double quotes gives a backslash and a t.
                        if (next == '\\' || next == '"' || next == '$' || next == '`') {
                            value += next;
                            ++at;
                            continue;
                        }
                    }
                    value += d;
                }
                ++at;
            } else if (c == '\\' && at < text.size()) {
                // A backslash at the line's end joins the next line to this one; both characters
                // vanish.
                if (text[at] != '\n')
                    value += text[at];
                ++at;
            } else {
                value += c;
                // Blanks are added but not yet counted, as only what follows tells whether they
                // are inside the value. "My PC" with two blanks behind it makes value 7 long and
                // kept 5, and the resize cuts it back to 5.
                if (isBlank(c))
                    continue;
            }
            // Also reached after a quoted or escaped part, so blanks in quotes count even at the
            // end.
            kept = value.size();
        }
        value.resize(kept);
        return value;
    }

    std::string kernelHostName()
    {
        // gethostname may cut a long name without ending it; the last byte, which it is not told
        // of, stays zero and ends the string.
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            return {};
        return name;
    }

} // namespace

std::string prettyHostName(std::string_view machineInfo)
{
    std::string pretty;
    std::size_t at = 0;
    while (at < machineInfo.size()) {
        while (at < machineInfo.size() && isBlank(machineInfo[at]))
            ++at;
        std::size_t lineEnd = machineInfo.find('\n', at);
        if (lineEnd == std::string_view::npos)
            lineEnd = machineInfo.size();
        std::size_t equals = machineInfo.find('=', at);
        bool comment = at < machineInfo.size() && (machineInfo[at] == '#' || machineInfo[at] == ';');
        // The search for '=' runs on past the line, so one found beyond lineEnd belongs to a later
        // line and this one is skipped.
        if (comment || equals == std::string_view::npos || equals > lineEnd) {
            at = lineEnd + 1;
            continue;
        }
        std::string_view key = machineInfo.substr(at, equals - at);
        while (!key.empty() && isBlank(key.back()))
            key.remove_suffix(1);
        at = equals + 1;
        std::string value = shellValue(machineInfo, at);
        // Steps over the newline where shellValue() stopped. That need not be lineEnd, since
        // quotes and continuations can carry a value over several lines.
        ++at;
        // A later assignment replaces an earlier one, as in the shell.
        if (key == "PRETTY_HOSTNAME")
            pretty = std::move(value);
    }
    return pretty;
}

std::optional<std::string> hostnamedPrettyName(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.hostname1"),
        QStringLiteral("/org/freedesktop/hostname1"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    // Properties.Get wraps the value in a variant of its own, which has to be opened before the
    // type can be checked.
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    // An empty name is returned as an answer, not as absence; localHostName() passes over it.
    return value.toString().toStdString();
}

std::string localHostName(const std::optional<std::string>& hostnamedPretty, const std::string& machineInfoPath)
{
    if (hostnamedPretty && !isBlank(*hostnamedPretty))
        return *hostnamedPretty;
    std::ifstream file(machineInfoPath, std::ios::binary);
    // A file that cannot be opened reads as empty text, which leads on to the kernel's name.
    std::string machineInfo(std::istreambuf_iterator<char>(file), {});
    if (std::string pretty = prettyHostName(machineInfo); !isBlank(pretty))
        return pretty;
    if (std::string name = kernelHostName(); !isBlank(name))
        return name;
    return "Computer";
}

std::string localHostName(const std::string& machineInfoPath)
{
    return localHostName(std::nullopt, machineInfoPath);
}

std::string localHostName()
{
    std::optional<std::string> pretty;
    // hostnamed is started on demand, which takes a moment the first time.
    if (QCoreApplication::instance())
        pretty = hostnamedPrettyName(QDBusConnection::systemBus(), std::chrono::seconds(1));
    return localHostName(pretty, "/etc/machine-info");
}

} // namespace tessil
