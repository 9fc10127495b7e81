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
#include "server/ServiceAdvertiser.h"
#include "server/TrustProvider.h"

#include <string>
#include <utility>

// What the server works with where this build or session has no backend: each does nothing, reports nothing,
// and says why in the status — by default, that this build has none.

namespace tessil {

// Holds the sentence that says why a service is missing.
class Unavailable {
public:
    explicit Unavailable(std::string why)
        : m_why(std::move(why))
    { }

protected:
    // Protected, since the classes below return it from their own status methods; they inherit
    // privately, so it stays out of their interface.
    std::string m_why;
};

// Never reports a port, so welcome tells phones port 0 and they keep to the stream.
class NoneDatagramReceiver final : public DatagramReceiver, Unavailable {
public:
    explicit NoneDatagramReceiver(std::string why = "low-latency datagrams are not available in this build")
        : Unavailable(std::move(why))
    { }
    // Drops the callback without calling it, so a caller must not wait for an answer here.
    void start(std::function<void(std::uint16_t)>) override { }
    // Keeps nothing of the peer or its keys, so unregisterPeer() has nothing to undo.
    void registerPeer(std::uint32_t, const SessionKeys&) override { }
    void unregisterPeer(std::uint32_t) override { }
    std::string whyUnavailable() const override { return m_why; }
};

// Takes each message, key map and shortcut and drops it: nothing is queued, and no call waits or
// reports a failure.
class NoneInputQueue final : public InputQueue, Unavailable {
public:
    explicit NoneInputQueue(std::string why = "input injection is not available in this build")
        : Unavailable(std::move(why))
    { }
    void handle(Message) override { }
    void installKeyMap(KeyMap) override { }
    void pressShortcut(KeyStroke, std::vector<Modifier>, std::chrono::milliseconds) override { }
    // Nothing to let go: no method here ever presses a key or button.
    void releaseAll() override { }
    std::string whyUnavailable() const override { return m_why; }
};

// Posts nothing: no pointer, no display, no key.
class NoneEventService final : public EventService, Unavailable {
public:
    explicit NoneEventService(std::string why = "input injection is not available in this build")
        : Unavailable(std::move(why))
    { }
    // No value rather than a point such as 0, 0, which would read as a real position.
    std::optional<Point> cursorLocation() override { return std::nullopt; }
    std::vector<Rect> activeDisplays() override { return {}; }
    // The one query here answered with a fixed number instead of an empty result, though nothing
    // can be clicked.
    double doubleClickInterval() override { return 0.4; }
    void moveTo(Point) override { }
    void pressButton(MouseButton, bool) override { }
    void turnWheel(std::int32_t, std::int32_t) override { }
    void pressKey(std::uint32_t, ModifierSet) override { }
    void pressKeysym(std::uint32_t, ModifierSet) override { }
    void typeScalar(char32_t, ModifierSet) override { }
    std::string whyUnavailable() override { return m_why; }
};

// Ignores each action. perform() gives no sign of it, so a caller learns the reason from
// whyUnavailable() alone.
class NoneDesktopActions final : public DesktopActions, Unavailable {
public:
    explicit NoneDesktopActions(std::string why = "desktop actions are not available in this build")
        : Unavailable(std::move(why))
    { }
    void perform(SystemAction) override { }
    std::string whyUnavailable() override { return m_why; }
};

class NoneKeyMapSource final : public KeyMapSource, Unavailable {
public:
    explicit NoneKeyMapSource(std::string why = "the keyboard layout cannot be read in this build")
        : Unavailable(std::move(why))
    { }
    // A default-built map on each call; the reason comes apart from it, through whyUnavailable().
    KeyMap current() override { return {}; }
    std::string whyUnavailable() const override { return m_why; }
};

class NoneNowPlayingProbe final : public NowPlayingProbe, Unavailable {
public:
    explicit NoneNowPlayingProbe(std::string why = "following media players is not available in this build")
        : Unavailable(std::move(why))
    { }
    // Both handlers are dropped, so no update or artwork ever reaches them, whether start() was
    // called or not.
    void setHandlers(UpdateHandler, ArtworkHandler) override { }
    void start() override { }
    void stop() override { }
    void seek(double) override { }
    std::string whyUnavailable() const override { return m_why; }
};

// Every start fails with the general error, which the phone shows as the screen not being shared.
class NoneScreenStreamer final : public ScreenStreamer, Unavailable {
public:
    explicit NoneScreenStreamer(std::string why = "screen sharing is not available in this build")
        : Unavailable(std::move(why))
    { }
    // Drops both handlers: as no start succeeds, there is never a packet to pass on.
    void setHandlers(PacketHandler, std::function<void()>) override { }
    // Calls onStarted, if there is one, before it returns, so the caller must be ready for the
    // answer inside the call.
    void start(int, std::function<void(StreamStart)> onStarted) override;
    void stop() override { }
    void requestKeyframe() override { }
    std::string whyUnavailable() const override { return m_why; }
};

// Answers each query with nothing: an empty list and no icon. The change handler is not kept,
// since the list never changes.
class NoneRunningApps final : public RunningApps, Unavailable {
public:
    explicit NoneRunningApps(std::string why = "the list of running applications is not available in this build")
        : Unavailable(std::move(why))
    { }
    std::vector<AppInfo> list() override { return {}; }
    void activate(const std::string&) override { }
    std::optional<Bytes> icon(const std::string&) override { return std::nullopt; }
    void setChangeHandler(std::function<void()>) override { }
    std::string whyUnavailable() const override { return m_why; }
};

// Holds no text; what the phone puts on it is dropped.
class NoneClipboard final : public Clipboard, Unavailable {
public:
    explicit NoneClipboard(std::string why = "the clipboard is not available in this build")
        : Unavailable(std::move(why))
    { }
    void setText(const std::string&) override { }
    std::string text() override { return {}; }
    std::string whyUnavailable() const override { return m_why; }
};

// Answers untrusted on each call, so asking again later changes nothing. The default reason is the
// same sentence as NoneEventService's, since both concern input injection.
class NoneTrustProvider final : public TrustProvider, Unavailable {
public:
    explicit NoneTrustProvider(std::string why = "input injection is not available in this build")
        : Unavailable(std::move(why))
    { }
    bool trusted() override { return false; }
    std::string whyUntrusted() override { return m_why; }
};

// Advertises nothing and says so once asked: phones connect by address.
class NoneServiceAdvertiser final : public ServiceAdvertiser, Unavailable {
public:
    explicit NoneServiceAdvertiser(std::string why = "Not advertised: this build has no DNS-SD advertiser")
        : Unavailable(std::move(why))
    { }
    // The reason goes out in the status passed to onStatus, before the call returns; this class
    // declares no whyUnavailable() to ask instead.
    void advertise(const std::string& name, const std::string& type, std::uint16_t port,
        std::function<void(const Status&)> onStatus) override;
    // Nothing to take back, as advertise() registers nothing; onStatus is not called again.
    void withdraw() override { }
};

} // namespace tessil
