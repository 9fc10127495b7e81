// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace tessil {

// What a running instance does for the requests of the `tessil` commands on its control socket; called on
// the main thread.
class ControlHandler {
public:
    struct Phone {
        std::string id;
        std::string name;

        bool operator==(const Phone&) const = default;
    };

    virtual ~ControlHandler() = default;

    virtual std::vector<Phone> phones() = 0;
    // False when no paired phone has that id; nothing changes then.
    virtual bool forget(const std::string& id) = 0;
    virtual void forgetAll() = 0;
    // Another `tessil` was started: brings this instance to the user's attention.
    virtual void show() = 0;
};

} // namespace tessil
