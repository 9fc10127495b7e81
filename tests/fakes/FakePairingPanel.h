// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/PairingPanel.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessil {

// Shows nothing; the test answers for the user, or lets the time run out, with pair and cancel.
class FakePairingPanel final : public PairingPanel {
public:
    struct Request {
        std::string code;
        std::string device;
    };

    void show(const std::string& code, const std::string& device, std::function<void()> onPair,
        std::function<void()> onCancel) override
    {
        requests.push_back({ code, device });
        lastOnPair = onPair;
        lastOnCancel = onCancel;
        m_onPair = std::move(onPair);
        m_onCancel = std::move(onCancel);
    }
    void hide() override
    {
        ++hides;
        m_onPair = {};
        m_onCancel = {};
    }

    bool asking() const { return static_cast<bool>(m_onPair); }
    void pair() { answer(std::exchange(m_onPair, {})); }
    void cancel() { answer(std::exchange(m_onCancel, {})); }

    std::vector<Request> requests;
    int hides = 0;
    // The callbacks of the latest show, kept after a hide, for answers that come too late.
    std::function<void()> lastOnPair;
    std::function<void()> lastOnCancel;

private:
    void answer(std::function<void()> chosen)
    {
        m_onPair = {};
        m_onCancel = {};
        if (chosen)
            chosen();
    }

    std::function<void()> m_onPair;
    std::function<void()> m_onCancel;
};

} // namespace tessil
