// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "input/EventService.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_output_power_manager_v1;
class QSocketNotifier;

namespace tessil {

// One output of the compositor, placed in the layout of all of them.
struct WaylandOutput {
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name;
    // From wl_output: the position, the current mode's size in pixels and the scale.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t modeWidth = 0;
    std::int32_t modeHeight = 0;
    std::int32_t scale = 1;
    // From xdg_output, when the compositor offers it: the position and size in the layout's own units.
    bool hasLogical = false;
    std::int32_t logicalX = 0;
    std::int32_t logicalY = 0;
    std::int32_t logicalWidth = 0;
    std::int32_t logicalHeight = 0;

    // The bounds in the layout: xdg_output's when known, else the mode's size divided by the scale.
    Rect bounds() const;
};

// The globals of the compositor this program uses; null where the compositor does not offer one.
struct WaylandGlobals {
    wl_seat* seat = nullptr;
    wl_shm* shm = nullptr;
    zxdg_output_manager_v1* xdgOutputManager = nullptr;
    zwlr_virtual_pointer_manager_v1* virtualPointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager = nullptr;
    zwlr_data_control_manager_v1* dataControlManager = nullptr;
    // Not bound here: the compositor lists every window as soon as the manager is bound, before a listener could
    // be added (bindToplevelManager binds it for its user).
    bool offersToplevelManager = false;
    zwlr_screencopy_manager_v1* screencopyManager = nullptr;
    zwlr_output_power_manager_v1* outputPowerManager = nullptr;
};

// Protocol names as the compositor advertises them, for the lines that say which one is missing.
inline constexpr const char* virtualPointerProtocol = "zwlr_virtual_pointer_manager_v1";
inline constexpr const char* virtualKeyboardProtocol = "zwp_virtual_keyboard_manager_v1";

// One connection to the compositor named by WAYLAND_DISPLAY, for the thread that opens it: its events are read
// and dispatched from that thread's event loop (a socket notifier on the display's descriptor), and requests are
// flushed before the loop waits. Callers that wait for nothing in between call roundtrip() or dispatchPending().
// A connection the compositor closes, or that breaks on a protocol error, is reported once through lost() and
// stays broken; the owner opens a new one.
class WaylandConnection final : public QObject {
    Q_OBJECT

public:
    // Connects and learns the globals (two round trips: the registry, then the outputs' geometry); the error is
    // a line for the user saying why not.
    static Result<std::unique_ptr<WaylandConnection>, std::string> open();

    enum class Reconnection {
        // The connection held still works.
        live,
        // A new one is in `opened`, for the service to check, set up and keep.
        opened,
        // None could be opened; whyNot says why.
        failed,
    };
    // For a service that opens its connection when it is first needed and again once it was lost. A lost `held`
    // connection is dropped: `drop` first takes down what the service made on it, and whyNot becomes `cannot`
    // followed by the reason. While none is held, one is opened.
    static Reconnection reconnect(std::unique_ptr<WaylandConnection>& held, std::unique_ptr<WaylandConnection>& opened,
        std::string& whyNot, std::string_view cannot, const std::function<void()>& drop);
    ~WaylandConnection() override;

    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return m_display; }
    const WaylandGlobals& globals() const { return m_globals; }
    const std::vector<std::unique_ptr<WaylandOutput>>& outputs() const { return m_outputs; }
    // Binds the foreign-toplevel manager; null when the compositor does not offer it. The caller adds its
    // listener before the next dispatch, and destroys the manager before the connection.
    zwlr_foreign_toplevel_manager_v1* bindToplevelManager();
    // Binds the first global of that interface the compositor advertises, at its version or `wanted`, whichever
    // is lower; null when it advertises none. For the protocols of one desktop, which the rest leaves alone: the
    // caller casts the result, adds its listeners and destroys it before the connection.
    void* bindGlobal(const wl_interface* interface, std::uint32_t wanted);
    // The seat's wl_seat capabilities (pointer, keyboard, touch) as last announced.
    std::uint32_t seatCapabilities() const { return m_seatCapabilities; }
    // The outputs' bounds, the first output first: the compositor announces its outputs in its own order, the
    // first being the one it started with.
    std::vector<Rect> outputBounds() const;

    // Sends what is queued and waits for the compositor to have handled it, dispatching the events on the way.
    // False once the connection is broken.
    bool roundtrip();
    // Sends what is queued without waiting.
    bool flush();
    // Reads whatever the compositor has sent without waiting, and dispatches it.
    bool dispatchPending();

    bool broken() const;
    // Why the connection broke, as a line for the user; empty while it works.
    std::string whyBroken() const { return m_whyBroken; }

signals:
    void lost(const QString& why);

private:
    WaylandConnection(wl_display* display, std::string name);

    static void onGlobal(
        void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    void addOutput(std::uint32_t name, std::uint32_t version);
    void watchOutput(WaylandOutput& output);
    void checkBroken();

    wl_display* m_display = nullptr;
    std::string m_name;
    wl_registry* m_registry = nullptr;
    WaylandGlobals m_globals;
    std::vector<std::unique_ptr<WaylandOutput>> m_outputs;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QMetaObject::Connection m_aboutToBlock;
    std::string m_whyBroken;
    std::uint32_t m_seatCapabilities = 0;
    struct Advertised {
        std::string interface;
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    std::vector<Advertised> m_advertised;
    std::uint32_t m_toplevelGlobal = 0;
    std::uint32_t m_toplevelVersion = 0;
};

} // namespace tessil
