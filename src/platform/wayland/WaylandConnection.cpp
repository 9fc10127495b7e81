// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/virtual-keyboard-unstable-v1-client.h>
#include <wayland/wlr-data-control-unstable-v1-client.h>
#include <wayland/wlr-foreign-toplevel-management-unstable-v1-client.h>
#include <wayland/wlr-output-power-management-unstable-v1-client.h>
#include <wayland/wlr-screencopy-unstable-v1-client.h>
#include <wayland/wlr-virtual-pointer-unstable-v1-client.h>
#include <wayland/xdg-output-unstable-v1-client.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace tessil {

namespace {

    // How long a full socket may stay full before the compositor is taken to be gone.
    constexpr int flushTimeoutMilliseconds = 5000;

    template <class T>
    T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
        std::uint32_t wanted)
    {
        return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
    }

    void seatCapabilities(void* data, wl_seat*, std::uint32_t capabilities)
    {
        *static_cast<std::uint32_t*>(data) = capabilities;
    }
    void seatName(void*, wl_seat*, const char*)
    { }

    const wl_seat_listener seatListener {
        .capabilities = seatCapabilities,
        .name = seatName,
    };

    void outputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
        std::int32_t, const char*, const char*, std::int32_t)
    {
        auto* output = static_cast<WaylandOutput*>(data);
        output->x = x;
        output->y = y;
    }
    void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t)
    {
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        auto* output = static_cast<WaylandOutput*>(data);
        output->modeWidth = width;
        output->modeHeight = height;
    }
    void outputDone(void*, wl_output*)
    { }
    void outputScale(void* data, wl_output*, std::int32_t factor)
    {
        static_cast<WaylandOutput*>(data)->scale = std::max(1, factor);
    }
    void outputName(void* data, wl_output*, const char* name)
    {
        static_cast<WaylandOutput*>(data)->name = name;
    }
    void outputDescription(void*, wl_output*, const char*)
    { }

    const wl_output_listener outputListener {
        .geometry = outputGeometry,
        .mode = outputMode,
        .done = outputDone,
        .scale = outputScale,
        .name = outputName,
        .description = outputDescription,
    };

    void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y)
    {
        auto* output = static_cast<WaylandOutput*>(data);
        output->logicalX = x;
        output->logicalY = y;
        output->hasLogical = true;
    }
    void xdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height)
    {
        auto* output = static_cast<WaylandOutput*>(data);
        output->logicalWidth = width;
        output->logicalHeight = height;
        output->hasLogical = true;
    }
    void xdgDone(void*, zxdg_output_v1*)
    { }
    void xdgName(void* data, zxdg_output_v1*, const char* name)
    {
        static_cast<WaylandOutput*>(data)->name = name;
    }
    void xdgDescription(void*, zxdg_output_v1*, const char*)
    { }

    const zxdg_output_v1_listener xdgOutputListener {
        .logical_position = xdgPosition,
        .logical_size = xdgSize,
        .done = xdgDone,
        .name = xdgName,
        .description = xdgDescription,
    };

    std::string displayName()
    {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        return name && *name ? name : "wayland-0";
    }

} // namespace

Rect WaylandOutput::bounds() const
{
    if (hasLogical && logicalWidth > 0 && logicalHeight > 0)
        return { double(logicalX), double(logicalY), double(logicalWidth), double(logicalHeight) };
    return { double(x), double(y), double(modeWidth / scale), double(modeHeight / scale) };
}

Result<std::unique_ptr<WaylandConnection>, std::string> WaylandConnection::open()
{
    const auto name = displayName();
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return fail("cannot connect to the Wayland compositor “" + name + "”: " + std::strerror(errno));
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display, name));
    // The registry, then what the outputs say of themselves once their xdg_output is asked for.
    if (!connection->roundtrip() || !connection->roundtrip())
        return fail(connection->whyBroken());
    return connection;
}

WaylandConnection::Reconnection WaylandConnection::reconnect(std::unique_ptr<WaylandConnection>& held,
    std::unique_ptr<WaylandConnection>& opened, std::string& whyNot, std::string_view cannot,
    const std::function<void()>& drop)
{
    if (held && held->broken()) {
        whyNot = std::string(cannot) + held->whyBroken();
        drop();
        held.reset();
    }
    if (held)
        return Reconnection::live;
    auto connection = open();
    if (!connection) {
        whyNot = std::string(cannot) + connection.error();
        return Reconnection::failed;
    }
    opened = std::move(*connection);
    return Reconnection::opened;
}

WaylandConnection::WaylandConnection(wl_display* display, std::string name)
    : m_display(display)
    , m_name(std::move(name))
{
    static const wl_registry_listener listener { .global = onGlobal, .global_remove = onGlobalRemove };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);

    // Driven by the event loop of this thread, where it has one.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { dispatchPending(); });
        m_aboutToBlock = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { flush(); });
    }
}

WaylandConnection::~WaylandConnection()
{
    disconnect(m_aboutToBlock);
    m_notifier.reset();
    // The compositor lets go of every object of the client when the connection closes: the proxies only free
    // their memory here.
    for (auto& output : m_outputs) {
        if (output->xdgOutput)
            zxdg_output_v1_destroy(output->xdgOutput);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(output->output));
    }
    auto destroy = [](auto* proxy) {
        if (proxy)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    };
    destroy(m_globals.seat);
    destroy(m_globals.shm);
    destroy(m_globals.xdgOutputManager);
    destroy(m_globals.virtualPointerManager);
    destroy(m_globals.virtualKeyboardManager);
    destroy(m_globals.dataControlManager);
    destroy(m_globals.screencopyManager);
    destroy(m_globals.outputPowerManager);
    destroy(m_registry);
    if (!broken())
        wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void WaylandConnection::onGlobal(
    void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* self = static_cast<WaylandConnection*>(data);
    auto& globals = self->m_globals;
    const std::string_view which(interface);
    self->m_advertised.push_back({ .interface = interface, .name = name, .version = version });
    if (which == wl_seat_interface.name && !globals.seat) {
        globals.seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 7);
        wl_seat_add_listener(globals.seat, &seatListener, &self->m_seatCapabilities);
    } else if (which == wl_shm_interface.name && !globals.shm)
        globals.shm = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
    else if (which == wl_output_interface.name)
        self->addOutput(name, version);
    else if (which == zxdg_output_manager_v1_interface.name && !globals.xdgOutputManager) {
        globals.xdgOutputManager
            = bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
        for (auto& output : self->m_outputs)
            self->watchOutput(*output);
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name && !globals.virtualPointerManager)
        globals.virtualPointerManager = bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 2);
    else if (which == zwp_virtual_keyboard_manager_v1_interface.name && !globals.virtualKeyboardManager)
        globals.virtualKeyboardManager = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    else if (which == zwlr_data_control_manager_v1_interface.name && !globals.dataControlManager)
        globals.dataControlManager
            = bind<zwlr_data_control_manager_v1>(registry, name, &zwlr_data_control_manager_v1_interface, version, 2);
    else if (which == zwlr_foreign_toplevel_manager_v1_interface.name && !globals.offersToplevelManager) {
        globals.offersToplevelManager = true;
        self->m_toplevelGlobal = name;
        self->m_toplevelVersion = version;
    } else if (which == zwlr_screencopy_manager_v1_interface.name && !globals.screencopyManager)
        globals.screencopyManager
            = bind<zwlr_screencopy_manager_v1>(registry, name, &zwlr_screencopy_manager_v1_interface, version, 3);
    else if (which == zwlr_output_power_manager_v1_interface.name && !globals.outputPowerManager)
        globals.outputPowerManager
            = bind<zwlr_output_power_manager_v1>(registry, name, &zwlr_output_power_manager_v1_interface, version, 1);
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name)
{
    auto* self = static_cast<WaylandConnection*>(data);
    std::erase_if(self->m_advertised, [name](const Advertised& global) { return global.name == name; });
    auto gone = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
        [name](const auto& output) { return output->globalName == name; });
    if (gone == self->m_outputs.end())
        return;
    if ((*gone)->xdgOutput)
        zxdg_output_v1_destroy((*gone)->xdgOutput);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>((*gone)->output)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release((*gone)->output);
    else
        wl_output_destroy((*gone)->output);
    self->m_outputs.erase(gone);
}

void WaylandConnection::addOutput(std::uint32_t name, std::uint32_t version)
{
    auto output = std::make_unique<WaylandOutput>();
    output->globalName = name;
    output->output = bind<wl_output>(m_registry, name, &wl_output_interface, version, 4);
    wl_output_add_listener(output->output, &outputListener, output.get());
    watchOutput(*output);
    m_outputs.push_back(std::move(output));
}

void WaylandConnection::watchOutput(WaylandOutput& output)
{
    if (!m_globals.xdgOutputManager || output.xdgOutput)
        return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_globals.xdgOutputManager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
}

void* WaylandConnection::bindGlobal(const wl_interface* interface, std::uint32_t wanted)
{
    for (const auto& global : m_advertised) {
        if (global.interface == interface->name)
            return bind<void>(m_registry, global.name, interface, global.version, wanted);
    }
    return nullptr;
}

zwlr_foreign_toplevel_manager_v1* WaylandConnection::bindToplevelManager()
{
    if (!m_globals.offersToplevelManager)
        return nullptr;
    return bind<zwlr_foreign_toplevel_manager_v1>(
        m_registry, m_toplevelGlobal, &zwlr_foreign_toplevel_manager_v1_interface, m_toplevelVersion, 3);
}

std::vector<Rect> WaylandConnection::outputBounds() const
{
    std::vector<Rect> bounds;
    for (const auto& output : m_outputs) {
        const auto rect = output->bounds();
        if (rect.width > 0 && rect.height > 0)
            bounds.push_back(rect);
    }
    return bounds;
}

bool WaylandConnection::roundtrip()
{
    if (broken())
        return false;
    if (wl_display_roundtrip(m_display) < 0)
        checkBroken();
    return !broken();
}

// A compositor that reads more slowly than requests come (a long text, each keymap a file descriptor) fills the
// socket: the rest waits until it can be written, or libwayland's own buffer would overflow and end the connection.
bool WaylandConnection::flush()
{
    if (broken())
        return false;
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            checkBroken();
            break;
        }
        pollfd descriptor { wl_display_get_fd(m_display), POLLOUT, 0 };
        if (::poll(&descriptor, 1, flushTimeoutMilliseconds) <= 0) {
            m_whyBroken = "the Wayland compositor “" + m_name + "” stopped reading requests";
            if (m_notifier)
                m_notifier->setEnabled(false);
            emit lost(QString::fromStdString(m_whyBroken));
            break;
        }
    }
    return !broken();
}

bool WaylandConnection::dispatchPending()
{
    if (broken())
        return false;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            checkBroken();
            return false;
        }
    }
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(m_display);
        checkBroken();
        return false;
    }
    pollfd descriptor { wl_display_get_fd(m_display), POLLIN, 0 };
    if (::poll(&descriptor, 1, 0) > 0) {
        // A compositor that hung up makes the read fail, or succeed with the error set.
        if (wl_display_read_events(m_display) < 0) {
            checkBroken();
            return false;
        }
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0)
        checkBroken();
    return !broken();
}

bool WaylandConnection::broken() const
{
    return !m_whyBroken.empty();
}

void WaylandConnection::checkBroken()
{
    if (broken())
        return;
    const int error = wl_display_get_error(m_display);
    if (error == 0 && errno == EAGAIN)
        return;
    if (error == EPROTO)
        m_whyBroken = "the Wayland compositor “" + m_name + "” ended the connection on a protocol error";
    else
        m_whyBroken = "the connection to the Wayland compositor “" + m_name
            + "” was lost: " + std::strerror(error != 0 ? error : errno);
    if (m_notifier)
        m_notifier->setEnabled(false);
    emit lost(QString::fromStdString(m_whyBroken));
}

} // namespace tessil
