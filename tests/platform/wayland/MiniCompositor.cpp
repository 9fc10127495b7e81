// SPDX-License-Identifier: GPL-3.0-or-later
#include "MiniCompositor.h"

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>
#include <wayland/virtual-keyboard-unstable-v1-client.h>
#include <wayland/wlr-virtual-pointer-unstable-v1-client.h>

#include <cstdlib>
#include <stdexcept>

namespace tessil::testing {

namespace {

    // Requests whose last argument is a new object make it (of the interface the message names, with the same
    // do-nothing dispatcher); destructors destroy; everything else is accepted.
    int dispatch(const void*, void* target, std::uint32_t opcode, const wl_message* message, wl_argument* arguments)
    {
        auto* resource = static_cast<wl_resource*>(target);
        // Digits at the front give the version a request appeared in and "?" marks the next
        // argument as nullable; neither is an argument. Hence two counters: in "?on" the "n" is at
        // index 2 of the signature but is argument 1, the index that types and arguments use.
        const std::string_view signature(message->signature);
        const auto count = signature.size();
        for (std::size_t i = 0, argument = 0; i < count; ++i) {
            const char type = signature[i];
            if (type >= '0' && type <= '9')
                continue;
            if (type == '?')
                continue;
            if (type == 'n') {
                const wl_interface* made = message->types[argument];
                // The client has already chosen the id of the new object; the object takes the
                // version of the one the request was made on.
                auto* object = wl_resource_create(
                    wl_resource_get_client(resource), made, wl_resource_get_version(resource), arguments[argument].n);
                wl_resource_set_dispatcher(object, dispatch, nullptr, nullptr, nullptr);
            }
            ++argument;
        }
        // Comes after the loop, which still reads the client and version from this resource.
        if (std::string_view(message->name) == "destroy" || std::string_view(message->name) == "release")
            wl_resource_destroy(resource);
        (void)opcode;
        return 0;
    }

    // Shared by the globals that send nothing when bound. A dispatcher has to be set, since
    // libwayland would otherwise call requests through the absent implementation.
    void bindSilently(wl_client* client, void*, std::uint32_t version, std::uint32_t id, const wl_interface* interface)
    {
        auto* resource = wl_resource_create(client, interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(resource, dispatch, nullptr, nullptr, nullptr);
    }

    // The client is told of no capabilities, so it sees a seat without keyboard or pointer.
    void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        bindSilently(client, data, version, id, &wl_seat_interface);
    }

    void bindPointerManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        bindSilently(client, data, version, id, &zwlr_virtual_pointer_manager_v1_interface);
    }

    void bindKeyboardManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        bindSilently(client, data, version, id, &zwp_virtual_keyboard_manager_v1_interface);
    }

    // Unlike the other globals, an output describes itself at once: at the origin, 300 by 200 mm,
    // 1024 by 768 pixels at 60000 mHz, which is 60 Hz.
    void bindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        auto* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(resource, dispatch, nullptr, nullptr, nullptr);
        wl_output_send_geometry(
            resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test", WL_OUTPUT_TRANSFORM_NORMAL);
        wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 1024, 768, 60000);
        // The done event exists from version 2 on; a client bound at version 1 must not be sent
        // it.
        if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
            wl_output_send_done(resource);
    }

} // namespace

// Sets the runtime directory first, because libwayland creates the socket there, and then
// publishes the socket's name in WAYLAND_DISPLAY for clients of this process. Both variables stay
// set after the compositor is gone. The offers decide which of the two managers a client can find.
MiniCompositor::MiniCompositor(Offers offers)
{
    ::setenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit().constData(), 1);
    m_display = wl_display_create();
    const char* socket = wl_display_add_socket_auto(m_display);
    if (!socket)
        throw std::runtime_error("the test compositor has no socket");
    ::setenv("WAYLAND_DISPLAY", socket, 1);
    wl_global_create(m_display, &wl_seat_interface, 7, nullptr, bindSeat);
    wl_global_create(m_display, &wl_output_interface, 3, nullptr, bindOutput);
    if (offers.virtualPointer)
        wl_global_create(m_display, &zwlr_virtual_pointer_manager_v1_interface, 2, nullptr, bindPointerManager);
    if (offers.virtualKeyboard)
        wl_global_create(m_display, &zwp_virtual_keyboard_manager_v1_interface, 1, nullptr, bindKeyboardManager);
    // Started last, so the globals are complete before the loop runs on its own thread. The
    // pointer is captured by value, so the thread does not touch m_display, which stop() resets.
    m_thread = std::thread([display = m_display] { wl_display_run(display); });
}

MiniCompositor::~MiniCompositor()
{
    stop();
}

// May be called before the destructor, which calls it again: the null display makes the second
// call do nothing. The thread is joined before anything is destroyed, as its loop uses the display
// until then, and clients go before the display because wl_display_destroy does not remove them.
void MiniCompositor::stop()
{
    if (!m_display)
        return;
    wl_display_terminate(m_display);
    m_thread.join();
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
    m_display = nullptr;
}

} // namespace tessil::testing
