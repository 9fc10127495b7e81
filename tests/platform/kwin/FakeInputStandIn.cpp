// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeInputStandIn.h"

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>
#include <wayland/fake-input-client.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tessil::testing {

// Runs a small Wayland compositor on its own thread and records the fake input requests of its
// clients as lines of text. The constructor sets up the display, socket and globals, then starts
// the thread. Binding the fake input global attaches the dispatcher with the FakeInputStandIn as
// its user data; each request then becomes a line passed to record, and requests hands a copy to
// the test, both under one mutex. Requests to the seat and the output are ignored.
struct FakeInputRecorder {
    static int dispatch(const void*, void* target, std::uint32_t, const wl_message* message, wl_argument* arguments)
    {
        auto* resource = static_cast<wl_resource*>(target);
        std::ostringstream line;
        line << message->name;
        std::size_t argument = 0;
        // Each letter of the signature gives the type of the next argument. A request named motion
        // with signature ff and the values 1.5 and 2 becomes the line "motion 1.5 2".
        for (const char* type = message->signature; *type; ++type) {
            switch (*type) {
            case 'u':
                line << ' ' << arguments[argument++].u;
                break;
            case 'i':
                line << ' ' << arguments[argument++].i;
                break;
            case 'f':
                line << ' ' << wl_fixed_to_double(arguments[argument++].f);
                break;
            case 's':
                // A null string is written as an empty one, since streaming a null char pointer is
                // undefined.
                line << " \"" << (arguments[argument].s ? arguments[argument].s : "") << '"';
                ++argument;
                break;
            // A signature may also hold version digits and question marks for nullable arguments;
            // these have no argument of their own, so the index stays.
            default:
                break;
            }
        }
        static_cast<FakeInputStandIn*>(wl_resource_get_user_data(resource))->record(line.str());
        return 0;
    }
};

namespace {

    // Even a release request is dropped here, so a seat or output resource lives until its client
    // is destroyed.
    int ignore(const void*, void*, std::uint32_t, const wl_message*, wl_argument*)
    {
        return 0;
    }

    void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        auto* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(resource, ignore, nullptr, nullptr, nullptr);
    }

    void bindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        auto* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(resource, ignore, nullptr, nullptr, nullptr);
        wl_output_send_geometry(
            resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test", WL_OUTPUT_TRANSFORM_NORMAL);
        // The refresh rate is in millihertz: 60000 is 60 Hz.
        wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 1024, 768, 60000);
        // The done event came with a later version of wl_output; a client bound to an older one
        // must not be sent it.
        if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
            wl_output_send_done(resource);
    }

    void bindFakeInput(wl_client* client, void* standIn, std::uint32_t version, std::uint32_t id)
    {
        auto* resource = wl_resource_create(client, &org_kde_kwin_fake_input_interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(resource, FakeInputRecorder::dispatch, nullptr, standIn, nullptr);
    }

} // namespace

// Version 0 leaves the fake input global out, so clients meet a compositor without it.
FakeInputStandIn::FakeInputStandIn(std::uint32_t fakeInputVersion)
{
    ::setenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit().constData(), 1);
    m_display = wl_display_create();
    // The socket is created in XDG_RUNTIME_DIR, so that variable has to be set before this call.
    const char* socket = wl_display_add_socket_auto(m_display);
    if (!socket)
        throw std::runtime_error("the test compositor has no socket");
    ::setenv("WAYLAND_DISPLAY", socket, 1);
    wl_global_create(m_display, &wl_seat_interface, 7, nullptr, bindSeat);
    wl_global_create(m_display, &wl_output_interface, 3, nullptr, bindOutput);
    if (fakeInputVersion > 0)
        wl_global_create(
            m_display, &org_kde_kwin_fake_input_interface, static_cast<int>(fakeInputVersion), this, bindFakeInput);
    // Started last, when all globals exist, because from here on the event loop uses the display
    // on the other thread.
    m_thread = std::thread([display = m_display] { wl_display_run(display); });
}

// The loop is ended and its thread joined before anything is destroyed, since it works on the same
// display; the clients go before the display they belong to.
FakeInputStandIn::~FakeInputStandIn()
{
    wl_display_terminate(m_display);
    m_thread.join();
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
}

std::vector<std::string> FakeInputStandIn::requests() const
{
    // The copy is made while the lock is held, so the caller can read it while further requests
    // are recorded.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeInputStandIn::record(std::string request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

} // namespace tessil::testing
