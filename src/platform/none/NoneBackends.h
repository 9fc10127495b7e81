// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "server/Clipboard.h"
#include "server/DatagramReceiver.h"
#include "server/InputQueue.h"
#include "server/KeyMap.h"
#include "server/NowPlayingProbe.h"
#include "server/RunningApps.h"
#include "server/ScreenStreamer.h"
#include "server/TrustProvider.h"

#include <string>
#include <utility>

// What the server works with where this build has no backend: each does nothing, reports nothing, and says
// why in the status.

namespace tessil {

// Never reports a port, so welcome tells phones port 0 and they keep to the stream.
class NoneDatagramReceiver final : public DatagramReceiver {
public:
    void start(std::function<void(std::uint16_t)>) override { }
    void registerPeer(std::uint32_t, const SessionKeys&) override { }
    void unregisterPeer(std::uint32_t) override { }
    std::string whyUnavailable() const override;
};

class NoneInputQueue final : public InputQueue {
public:
    void handle(Message) override { }
    void installKeyMap(KeyMap) override { }
    void pressShortcut(KeyStroke, std::vector<Modifier>, std::chrono::milliseconds) override { }
    void releaseAll() override { }
    std::string whyUnavailable() const override;
};

// Posts nothing: no pointer, no display, no key.
class NoneEventService final : public EventService {
public:
    Point cursorLocation() override { return {}; }
    std::vector<Rect> activeDisplays() override { return {}; }
    double doubleClickInterval() override { return 0.4; }
    void postPointer(PointerEvent, Point, int, std::int64_t) override { }
    void postScroll(std::int32_t, std::int32_t) override { }
    void pressKey(std::uint32_t, ModifierSet) override { }
    void pressKeysym(std::uint32_t, ModifierSet) override { }
    void typeScalar(char32_t, ModifierSet) override { }
    std::string whyUnavailable() override;
};

class NoneDesktopActions final : public DesktopActions {
public:
    void perform(SystemAction) override { }
};

class NoneKeyMapSource final : public KeyMapSource {
public:
    KeyMap current() override { return {}; }
    std::string whyUnavailable() const override;
};

class NoneNowPlayingProbe final : public NowPlayingProbe {
public:
    void setHandlers(UpdateHandler, ArtworkHandler) override { }
    void start() override { }
    void stop() override { }
    void seek(double) override { }
    std::string whyUnavailable() const override;
};

// Every start fails with the general error, which the phone shows as the screen not being shared.
class NoneScreenStreamer final : public ScreenStreamer {
public:
    void setHandlers(PacketHandler, std::function<void()>) override { }
    void start(int, std::function<void(StreamStart)> onStarted) override;
    void stop() override { }
    void requestKeyframe() override { }
    std::string whyUnavailable() const override;
};

class NoneRunningApps final : public RunningApps {
public:
    std::vector<AppInfo> list() override { return {}; }
    void activate(const std::string&) override { }
    std::optional<Bytes> icon(const std::string&) override { return std::nullopt; }
    void setChangeHandler(std::function<void()>) override { }
    std::string whyUnavailable() const override;
};

// Holds no text; what the phone puts on it is dropped. Says why there is no clipboard: by default, that this
// build has none.
class NoneClipboard final : public Clipboard {
public:
    NoneClipboard();
    explicit NoneClipboard(std::string why)
        : m_why(std::move(why))
    { }

    void setText(const std::string&) override { }
    std::string text() override { return {}; }
    std::string whyUnavailable() const override { return m_why; }

private:
    std::string m_why;
};

class NoneTrustProvider final : public TrustProvider {
public:
    bool trusted() override { return false; }
    std::string whyUntrusted() override;
};

} // namespace tessil
