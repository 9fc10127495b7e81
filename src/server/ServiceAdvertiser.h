// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessil {

// Announces the listener on the local network under a name and the service type. The outcome is reported
// through onStatus on the main thread, again whenever it changes: up under the name actually used (another
// one after a name collision), or down with a one-line reason for the user.
class ServiceAdvertiser {
public:
    struct Status {
        bool advertised = false;
        std::string name; // the name in use while advertised
        std::string reason; // why not, while not advertised
    };

    virtual ~ServiceAdvertiser() = default;

    virtual void advertise(const std::string& name, const std::string& type, std::uint16_t port,
        std::function<void(const Status&)> onStatus)
        = 0;
    // Takes the advertisement off the network; nothing is reported afterwards.
    virtual void withdraw() = 0;
};

} // namespace tessil
