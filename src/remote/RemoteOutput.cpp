// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteOutput.h"

#include "terminal/TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace tessil {

namespace {
    // Turns answers from the computer into text or JSON on the output stream. Helper functions
    // build strings, and RemoteOutput writes them. Names, titles and addresses come from the other
    // side, so the text forms pass them through terminalSafeText, directly or by way of field(),
    // before they are printed. The JSON forms rely on the serializer's escaping instead and put
    // one document on one line.
    std::string field(std::string text)
    {
        // One record per line, fields split by tabs: the separators inside a field become spaces, and what
        // else could steer the terminal goes.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return terminalSafeText(text);
    }

    // Gives m:ss below an hour and h:mm:ss from there on, dropping fractions: 125.9 becomes 2:05
    // and 3725 becomes 1:02:05. Negative, infinite and NaN values show as 0:00.
    std::string clock(double seconds)
    {
        // This must come before the cast, because converting NaN or an out-of-range double to an
        // integer is undefined.
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        // The figures come from the computer: one too large for a 64-bit count of seconds must not wrap.
        seconds = std::min(seconds, 1e15);
        auto whole = static_cast<std::int64_t>(seconds);
        char text[32];
        if (whole >= 3600)
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
        else
            std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
        return text;
    }
} // namespace

// Takes the times by value, so sorting them leaves the caller's order alone.
std::string pingSummary(std::int64_t sent, std::vector<double> times)
{
    std::string text = std::to_string(sent) + " sent, " + std::to_string(times.size()) + " answered";
    // Without an answer there are no figures to give, and the indexing below needs at least one
    // time.
    if (times.empty())
        return text;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    // An even count has two middle values: with 4 times, the median is the mean of those at index
    // 1 and 2.
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    // The nearest rank: the smallest time that at least 99 % of the answers do not exceed.
    const double p99 = times[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
    char figures[128];
    std::snprintf(figures, sizeof figures, ": min %.3f ms, median %.3f ms, p99 %.3f ms", times.front(), median, p99);
    return text + figures;
}

// Cleans the text piece by piece between line breaks and tabs and puts those two back unchanged,
// so the layout of the clipboard survives.
std::string clipboardForTerminal(std::string_view text)
{
    std::string shown;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\n\t", start);
        // When no separator is left, npos serves as the length and takes the rest of the text. An
        // empty text ends here in the first round.
        shown += terminalSafeText(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return shown;
        shown += text[end];
        start = end + 1;
    }
}

std::string nowPlayingLine(const std::optional<NowPlaying>& track)
{
    if (!track)
        return "nothing playing";
    return terminalSafeText(track->title) + " — " + terminalSafeText(track->artist) + " ("
        + terminalSafeText(track->album) + ") " + clock(track->position) + "/" + clock(track->duration) + " "
        + (track->playing ? "playing" : "paused") + " [" + terminalSafeText(track->app) + "]";
}

RemoteOutput::RemoteOutput(std::FILE* out)
    : m_out(out)
{ }

void RemoteOutput::line(const std::string& text)
{
    std::fputs(text.c_str(), m_out);
    std::fputc('\n', m_out);
}

void RemoteOutput::clipboard(const std::string& text)
{
    // Exactly as sent into a pipe or a file; on a terminal, nothing that would steer it.
    const std::string shown = ::isatty(::fileno(m_out)) ? clipboardForTerminal(text) : text;
    // Written by length, because fputs would stop at a NUL byte inside the clipboard text.
    std::fwrite(shown.data(), 1, shown.size(), m_out);
    // This line break is added to the output in either case and is not part of the clipboard.
    std::fputc('\n', m_out);
}

bool RemoteOutput::nowPlaying(const std::optional<NowPlaying>& track)
{
    line(nowPlayingLine(track));
    // Flushes so that a reader behind a pipe sees the track at once, and so that a failed write is
    // reported to the caller here.
    return std::fflush(m_out) == 0;
}

// Each part may be absent. JSON keeps all three keys, with null for status or hostInfo and an
// empty array for apps; the text form leaves out the lines of an absent part.
void RemoteOutput::info(const std::optional<msg::Status>& status, const std::optional<msg::HostInfo>& hostInfo,
    const std::optional<msg::Apps>& running, bool json)
{
    if (json) {
        nlohmann::json object = nlohmann::json::object();
        object["status"] = status ? nlohmann::json { { "accessibility", status->accessibility } } : nullptr;
        object["hostInfo"]
            = hostInfo ? nlohmann::json { { "mac", hostInfo->mac }, { "ipv4", hostInfo->ipv4 } } : nullptr;
        object["apps"] = nlohmann::json::array();
        if (running) {
            for (const auto& app : running->value)
                object["apps"].push_back({ { "id", app.id }, { "name", app.name }, { "active", app.active } });
        }
        // Invalid UTF-8 in a name would make dump throw by default; the replace handler puts a
        // replacement character there. An indent of -1 keeps the object on one line.
        line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    if (status)
        line(std::string("status accessibility=") + (status->accessibility ? "true" : "false"));
    if (hostInfo) {
        std::string addresses;
        // Joins the addresses with commas and none in front of the first; an empty list leaves
        // nothing after "ipv4=".
        for (const auto& address : hostInfo->ipv4)
            addresses += (addresses.empty() ? "" : ",") + field(address);
        line("hostInfo mac=" + field(hostInfo->mac) + " ipv4=" + addresses);
    }
    if (running) {
        for (const auto& app : running->value)
            line("app\t" + field(app.id) + "\t" + field(app.name) + "\t" + (app.active ? "active" : "-"));
    }
}

// An absent list and an empty one look the same: [] in JSON, no lines at all in text. The text
// lines lack the leading "app" word that info() uses to tell its records apart.
void RemoteOutput::apps(const std::optional<msg::Apps>& running, bool json)
{
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        if (running) {
            for (const auto& app : running->value)
                list.push_back({ { "id", app.id }, { "name", app.name }, { "active", app.active } });
        }
        line(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    if (running) {
        for (const auto& app : running->value)
            line(field(app.id) + "\t" + field(app.name) + "\t" + (app.active ? "active" : "-"));
    }
}

} // namespace tessil
