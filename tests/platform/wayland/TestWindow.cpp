// SPDX-License-Identifier: GPL-3.0-or-later
// A Wayland client for the tests: one xdg-shell window with the given app id and title, painted with a picture
// the tests know (colour bands and a gradient), until it is killed or the compositor goes away. Prints "shown"
// once the compositor has the first frame.
//   wayland_test_window APP_ID TITLE

#include "TestPicture.h"

#include <wayland-client.h>
#include <wayland/xdg-shell-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// State that the listeners share through their data pointer. The registry callback fills in the
// three globals, the toplevel's configure stores a size, and the xdg_surface configure that closes
// the same sequence acknowledges it and paints at that size. All of them run on the main thread,
// inside the roundtrip and dispatch calls, so nothing here is locked.
struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    int width = 0;
    int height = 0;
    bool configured = false;
    bool painted = false;
};

// Called for each global the compositor announces; interfaces not matched here are ignored.
// wl_compositor is bound at version 4 because paint() uses wl_surface_damage_buffer, which older
// surfaces lack.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* client = static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        client->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        client->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t)
{ }

void paint(Client& client)
{
    // A configure size of zero leaves the choice to the client. The fallback of 640x480 gives a
    // stride of 2560 bytes and a buffer of 1,228,800.
    const int width = client.width > 0 ? client.width : 640;
    const int height = client.height > 0 ? client.height : 480;
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("test-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0)
        std::exit(1);
    auto* data = static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            data[y * width + x] = tessil::test::testPicturePixel(x, y, width, height);
    }
    wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
    // the descriptor when the request was queued, so both can go before the buffer is used.
    wl_shm_pool_destroy(pool);
    close(fd);
    // Attach and damage are only pending state; the commit applies them together as one frame.
    wl_surface_attach(client.surface, buffer, 0, 0);
    wl_surface_damage_buffer(client.surface, 0, 0, width, height);
    wl_surface_commit(client.surface);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "fullscreen")) {
        std::fprintf(stderr, "usage: %s APP_ID TITLE [fullscreen]\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    Client client;
    static const wl_registry_listener registryListener { global, globalRemove };
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &client);
    // The compositor answers the roundtrip after announcing its globals, so a pointer that is
    // still null afterwards means the interface is not offered.
    wl_display_roundtrip(display);
    if (!client.compositor || !client.shm || !client.wmBase)
        return 1;
    static const xdg_wm_base_listener wmBaseListener {
        [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
    };
    xdg_wm_base_add_listener(client.wmBase, &wmBaseListener, nullptr);

    client.surface = wl_compositor_create_surface(client.compositor);
    xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(client.wmBase, client.surface);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
    static const xdg_surface_listener surfaceListener {
        [](void* data, xdg_surface* surface, std::uint32_t serial) {
            auto* c = static_cast<Client*>(data);
            // The acknowledgement has to precede the commit in paint(), which is then taken as the
            // answer to this configure.
            xdg_surface_ack_configure(surface, serial);
            c->configured = true;
            paint(*c);
        },
    };
    static const xdg_toplevel_listener toplevelListener {
        [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
            auto* c = static_cast<Client*>(data);
            c->width = width;
            c->height = height;
        },
        [](void*, xdg_toplevel*) { std::exit(0); },
        [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
        [](void*, xdg_toplevel*, wl_array*) {},
    };
    xdg_surface_add_listener(shellSurface, &surfaceListener, &client);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, &client);
    xdg_toplevel_set_app_id(toplevel, argv[1]);
    xdg_toplevel_set_title(toplevel, argv[2]);
    // Where windows are not tiled over the output, the picture covers it only when asked.
    if (argc == 4)
        xdg_toplevel_set_fullscreen(toplevel, nullptr);
    // A commit without a buffer asks for the first configure. Attaching a picture before that
    // configure is a protocol error, so painting is left to the listener.
    wl_surface_commit(client.surface);
    bool announced = false;
    while (wl_display_dispatch(display) >= 0) {
        if (client.configured && !announced) {
            // The first paint has only queued its requests. The roundtrip returns once the
            // compositor has processed them, so "shown" is not printed early; the flush matters
            // because stdout is fully buffered when it is a pipe.
            wl_display_roundtrip(display);
            std::printf("shown\n");
            std::fflush(stdout);
            announced = true;
        }
    }
    return 0;
}
