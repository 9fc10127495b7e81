// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessil::testing {

// One event wev printed: "[15:     wl_keyboard] key: serial: ...", with the lines indented under it.
struct WevEvent {
    std::string object; // "15"
    std::string interface; // "wl_keyboard"
    std::string name; // "key"
    std::string text; // everything after the name, continuation lines included

    // The value after "label: " up to the next ";" or ",", or the end of the line.
    std::string field(const std::string& label) const;
};

// wev, a Wayland client whose window prints every event it receives (the pointer's in surface coordinates, each
// key decoded with the keymap the compositor sent it), on the compositor of WAYLAND_DISPLAY. Under sway with no
// borders its window covers the output, so surface coordinates are the layout's.
class WevRecorder {
public:
    WevRecorder();
    ~WevRecorder();

    // Reads what wev printed until the condition holds on the events so far; false after the timeout.
    bool waitUntil(const std::function<bool(const std::vector<WevEvent>&)>& condition,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the window to be shown and focused and for both the pointer and the keyboard to have entered it.
    // poke is called while waiting, to make the devices appear and move.
    bool waitUntilReady(const std::function<void()>& poke);

    const std::vector<WevEvent>& events() const { return m_events; }
    // The events of one interface since mark (an index into events()), keeping to the object that received the
    // first of them: a seat whose capabilities change twice gives wev two pointer objects that both report.
    std::vector<WevEvent> of(const std::string& interface, std::size_t mark = 0) const;
    void clear() { m_events.clear(); }

private:
    void readLines();

    QProcess m_process;
    std::string m_pending;
    std::vector<WevEvent> m_events;
};

} // namespace tessil::testing
