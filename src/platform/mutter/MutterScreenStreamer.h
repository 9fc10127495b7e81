// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ScreenStreamer.h"

#include <memory>

namespace tessil {

class MutterSession;

// The peek from mutter's own screen cast, linked to its remote desktop session; once mutter has refused the
// session (or was not to be asked), from the fallback's. Each start picks the one that serves at that moment.
class MutterScreenStreamer final : public ScreenStreamer {
public:
    // own: the streamer over the session's stream.
    MutterScreenStreamer(std::shared_ptr<MutterSession> session, std::unique_ptr<ScreenStreamer> own,
        std::unique_ptr<ScreenStreamer> fallback);

    void setHandlers(PacketHandler onPacket, std::function<void()> onStopped) override;
    void start(int maxWidth, std::function<void(StreamStart)> onStarted) override;
    void stop() override;
    void requestKeyframe() override;
    std::string whyUnavailable() const override;

private:
    ScreenStreamer& serving() const;

    std::shared_ptr<MutterSession> m_session;
    std::unique_ptr<ScreenStreamer> m_own;
    std::unique_ptr<ScreenStreamer> m_fallback;
    // The one that started last.
    ScreenStreamer* m_started = nullptr;
};

} // namespace tessil
