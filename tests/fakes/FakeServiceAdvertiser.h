// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ServiceAdvertiser.h"

#include <optional>

namespace tessil {

// Announces nothing on the network; reports the status the test gives it.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
public:
    struct Advertisement {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
    };

    void advertise(const std::string& name, const std::string& type, std::uint16_t port,
        std::function<void(const Status&)> onStatus) override
    {
        advertised = Advertisement { name, type, port };
        m_onStatus = std::move(onStatus);
    }
    void withdraw() override
    {
        advertised.reset();
        ++withdrawals;
    }

    void report(const Status& status) { m_onStatus(status); }

    std::optional<Advertisement> advertised;
    int withdrawals = 0;

private:
    std::function<void(const Status&)> m_onStatus;
};

} // namespace tessil
