// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <avahi-common/watch.h>

namespace tessil {

// Avahi's main-loop interface served by the Qt event loop of the thread that makes this object: watches
// become socket notifiers, timeouts single-shot timers. Everything Avahi does then runs on that thread.
// Must outlive every Avahi client made with api().
class QtAvahiPoll {
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api;
};

} // namespace tessil
