// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTemporaryDir>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace tessil::testing {

// A Wayland server of the test's own, on a thread of its own, that offers a seat, one 1024x768 output and KWin's
// fake input at the version it is told (none at 0), built to the protocol's published XML: it records each request
// made on the fake input as "name arg arg" (fixed-point arguments as numbers) and does nothing else. For what KWin
// cannot show a client: the order of the requests and an older KWin's version. Sets XDG_RUNTIME_DIR and
// WAYLAND_DISPLAY to reach it.
class FakeInputStandIn {
public:
    explicit FakeInputStandIn(std::uint32_t fakeInputVersion);
    ~FakeInputStandIn();

    std::vector<std::string> requests() const;

private:
    friend struct FakeInputRecorder;
    void record(std::string request);

    QTemporaryDir m_runtime;
    wl_display* m_display = nullptr;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

} // namespace tessil::testing
