// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ScreenStreamer.h"

#include <mutex>
#include <vector>

namespace tessil {

// Records the calls; starts finish, packets flow and the capture stops only when the test says so. packet may
// be called from any thread, as the capture thread would.
class FakeScreenStreamer final : public ScreenStreamer {
public:
    void setHandlers(PacketHandler onPacket, std::function<void()> onStopped) override
    {
        m_onPacket = std::move(onPacket);
        m_onStopped = std::move(onStopped);
    }
    void start(int maxWidth, std::function<void(StreamStart)> onStarted) override
    {
        widths.push_back(maxWidth);
        m_onStarted = std::move(onStarted);
    }
    void stop() override { ++stops; }
    void requestKeyframe() override { ++keyframes; }
    std::string whyUnavailable() const override { return {}; }

    void finishStart(StreamStart result) { m_onStarted(result); }
    void packet(Bytes bytes)
    {
        std::size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = m_dones.size();
            m_dones.push_back(0);
        }
        m_onPacket(std::move(bytes), [this, index] {
            std::lock_guard lock(m_mutex);
            ++m_dones[index];
        });
    }
    // How often each packet's done has been called, in the order of the packets.
    std::vector<int> dones() const
    {
        std::lock_guard lock(m_mutex);
        return m_dones;
    }
    void stopByItself() { m_onStopped(); }

    std::vector<int> widths;
    int stops = 0;
    int keyframes = 0;

private:
    PacketHandler m_onPacket;
    std::function<void()> m_onStopped;
    std::function<void(StreamStart)> m_onStarted;
    mutable std::mutex m_mutex;
    std::vector<int> m_dones;
};

} // namespace tessil
