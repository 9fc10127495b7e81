// SPDX-License-Identifier: GPL-3.0-or-later
#include "WevRecorder.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tessil::testing {

// Runs wev as a child process and turns what it prints into a list of events that tests wait on
// and search. readLines alone fills the list, and only the wait methods and whoever calls them
// make it run: between waits nothing is read, so the list stands still. waitUntilReady is built on
// waitUntil, whose repeated checks also drive its poke. Once a wait has succeeded, a test picks
// one object's events out of the list and takes single values from their text.
std::string WevEvent::field(const std::string& label) const
{
    // The first match wins. In " serial: 7; time: 12", "time" is found at 12, the value starts at
    // 12 + 4 + 2 = 18 and runs to the end, giving "12".
    const auto at = text.find(label + ": ");
    if (at == std::string::npos)
        return {};
    const auto start = at + label.size() + 2;
    const auto end = text.find_first_of(";,\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

WevRecorder::WevRecorder()
{
    // Line-buffered, or the events would wait in stdio's buffer until wev exits.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("stdbuf"), { QStringLiteral("-oL"), QStringLiteral("wev") });
    m_process.waitForStarted();
}

WevRecorder::~WevRecorder()
{
    m_process.terminate();
    // wev gets five seconds to end by itself before it is killed; the last wait collects the
    // killed process.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

void WevRecorder::readLines()
{
    m_pending += m_process.readAllStandardOutput().toStdString();
    std::size_t end = 0;
    // A line cut off by the end of a read stays in m_pending until its newline arrives with a
    // later one.
    while ((end = m_pending.find('\n')) != std::string::npos) {
        const auto line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (line.empty())
            continue;
        // "[15:     wl_keyboard] key: serial: 7" becomes object "15", interface "wl_keyboard",
        // name "key" and text " serial: 7".
        if (line.front() == '[') {
            const auto close = line.find(']');
            const auto colon = line.find(':');
            if (close == std::string::npos || colon == std::string::npos || colon > close)
                continue;
            WevEvent event;
            event.object = line.substr(1, colon - 1);
            auto interface = line.substr(colon + 1, close - colon - 1);
            interface.erase(0, interface.find_first_not_of(' '));
            event.interface = interface;
            const auto rest = line.substr(close + 2);
            const auto nameEnd = rest.find(':');
            event.name = rest.substr(0, nameEnd);
            event.text = nameEnd == std::string::npos ? std::string() : rest.substr(nameEnd + 1);
            m_events.push_back(std::move(event));
        } else if (!m_events.empty()) {
            // Continuation lines may come in a later read than their event, so a condition can see
            // the event before its text is complete.
            m_events.back().text += "\n" + line;
        }
    }
}

bool WevRecorder::waitUntil(
    const std::function<bool(const std::vector<WevEvent>&)>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    readLines();
    while (!condition(m_events)) {
        const auto left = timeout.count() - timer.elapsed();
        if (left <= 0 || m_process.state() != QProcess::Running)
            return false;
        // Waiting at most 100 ms at a time has the condition, and any poke inside it, run again
        // even while wev prints nothing.
        m_process.waitForReadyRead(static_cast<int>(std::min<long long>(left, 100)));
        readLines();
    }
    return true;
}

bool WevRecorder::waitUntilReady(const std::function<void()>& poke)
{
    auto has = [](const std::vector<WevEvent>& events, const char* interface, const char* name) {
        return std::any_of(events.begin(), events.end(),
            [&](const WevEvent& event) { return event.interface == interface && event.name == name; });
    };
    return waitUntil([&](const std::vector<WevEvent>& events) {
        poke();
        return has(events, "xdg_toplevel", "configure") && has(events, "wl_pointer", "enter")
            && has(events, "wl_keyboard", "enter");
    });
}

std::vector<WevEvent> WevRecorder::of(const std::string& interface, std::size_t mark) const
{
    std::vector<WevEvent> found;
    std::string object;
    for (std::size_t i = mark; i < m_events.size(); ++i) {
        const auto& event = m_events[i];
        if (event.interface != interface)
            continue;
        // The first match since mark fixes the object; events from the interface's other objects
        // are passed over.
        if (object.empty())
            object = event.object;
        if (event.object == object)
            found.push_back(event);
    }
    return found;
}

} // namespace tessil::testing
