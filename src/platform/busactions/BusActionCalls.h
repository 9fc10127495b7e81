// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

#include <QDBusMessage>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tessil {

// The D-Bus calls behind a desktop's actions, sent without waiting: a call that fails is reported as what cannot
// be done with the bus's reason, once per kind of action, never dropped silently. Lives on the thread that sends,
// which runs a Qt event loop; answers that come after it is gone are ignored.
class BusActionCalls {
public:
    using Report = std::function<void(const std::string&)>;
    enum class Bus {
        session,
        system
    };
    // A session's screen saver, which locks the screen where logind does not.
    struct ScreenSaver {
        const char* service;
        const char* path;
        const char* interface;
    };
    static constexpr ScreenSaver freedesktopScreenSaver { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver" };
    static constexpr ScreenSaver gnomeScreenSaver { "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
        "org.gnome.ScreenSaver" };

    // report gets one line per action kind that cannot be done; by default it goes to standard error.
    explicit BusActionCalls(Report report = {});
    ~BusActionCalls();
    BusActionCalls(const BusActionCalls&) = delete;
    BusActionCalls& operator=(const BusActionCalls&) = delete;

    // Sends the call. On an answer onDone gets it; on a failure onError runs when given, else "what (reason)" is
    // reported for the action.
    void call(SystemAction action, Bus bus, const QDBusMessage& message, const std::string& what,
        std::function<void(const QDBusMessage&)> onDone = {}, std::function<void()> onError = {});
    // Locks the screen through logind, else through the screen saver. When neither answers, orElse runs when given,
    // else whyNot is reported with the screen saver's reason.
    void lockScreen(const ScreenSaver& saver, const std::string& whyNot, std::function<void()> orElse = {});
    // Reports the line for that kind of action, unless one was reported already.
    void unavailable(SystemAction action, const std::string& why);
    // The calls sent and not answered yet, those sent on an answer included.
    int inFlight() const { return m_inFlight; }

private:
    Report m_report;
    std::set<SystemAction> m_reported;
    int m_inFlight = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
