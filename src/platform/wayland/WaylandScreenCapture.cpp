// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandScreenCapture.h"

#include "platform/wayland/WaylandConnection.h"
#include "screen/ScreenPixels.h"

#include <wayland-client.h>
#include <wayland/wlr-screencopy-unstable-v1-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessil {

namespace {

    // How long the first, undamaged copy may take.
    constexpr auto firstCopyTimeout = std::chrono::seconds(5);

    // Guards pointer, so the code that posts input and the code that captures may run on different
    // threads.
    std::mutex pointerMutex;
    // Empty until the first publishPointer(); picture() then falls back to the centre of the
    // captured area.
    std::optional<Point> pointer;

    // Formats whose bytes are B, G, R, X in memory (libyuv's "ARGB"), and R, G, B, X ("ABGR").
    bool isBgrx(std::uint32_t format)
    {
        // wl_shm names a little-endian 32-bit word from its high byte down, so ARGB8888 lies in
        // memory as B, G, R, A. The fourth byte makes no difference here, which is why the A and X
        // variants are accepted alike.
        return format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888;
    }
    bool isRgbx(std::uint32_t format)
    {
        return format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888;
    }

} // namespace

void publishPointer(Point at)
{
    std::lock_guard lock(pointerMutex);
    pointer = at;
}

std::optional<Point> publishedPointer()
{
    std::lock_guard lock(pointerMutex);
    return pointer;
}

// One copy in progress: what the compositor said of it so far.
struct WaylandScreenCapture::Frame {
    WaylandScreenCapture* owner = nullptr;
    // Owned by this struct and destroyed with it, so replacing m_frame also ends the previous
    // protocol object.
    zwlr_screencopy_frame_v1* frame = nullptr;
    bool withDamage = false;
    bool shmOffered = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    // Set once the copy request is sent. The protocol allows one copy per frame object, and copy()
    // returns early when this is set.
    bool copying = false;
    bool yInverted = false;
    bool ready = false;
    bool failed = false;

    ~Frame()
    {
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
    }

    // Sends the copy request once a usable shared-memory format is known. It is reached from the
    // buffer event before version 3 and from buffer_done after that. A buffer that cannot be made
    // or no longer fits marks the frame failed, which makes the next grab() end the capture.
    void copy()
    {
        if (copying || !shmOffered)
            return;
        if (!owner->makeBuffer(format, width, height, stride)) {
            failed = true;
            return;
        }
        copying = true;
        if (withDamage)
            zwlr_screencopy_frame_v1_copy_with_damage(frame, owner->m_buffer);
        else
            zwlr_screencopy_frame_v1_copy(frame, owner->m_buffer);
        owner->m_connection->flush();
    }
};

WaylandScreenCapture::WaylandScreenCapture() = default;

WaylandScreenCapture::~WaylandScreenCapture()
{
    // The frame goes first because a copy in progress refers to the buffer, and both go while
    // m_connection still holds the display open.
    m_frame.reset();
    releaseBuffer();
}

// Must succeed before setOutputSize(), which uses the connection and output chosen here to request
// the first copy. A connection without screencopy or shared memory gives failed; no connection, no
// matching output or an output without a size gives noDisplay.
Result<CaptureArea, CaptureFailure> WaylandScreenCapture::open()
{
    auto connection = WaylandConnection::open();
    if (!connection)
        return fail(CaptureFailure::noDisplay);
    m_connection = std::move(*connection);
    if (!m_connection->globals().screencopyManager || !m_connection->globals().shm)
        return fail(CaptureFailure::failed);
    const char* wanted = std::getenv("TESSIL_WAYLAND_OUTPUT");
    for (const auto& output : m_connection->outputs()) {
        // An unset or empty variable takes the first output. A name that matches none leaves
        // m_output null, so the call fails instead of capturing another output.
        if (!wanted || !*wanted || output->name == wanted) {
            m_output = output.get();
            break;
        }
    }
    if (!m_output)
        return fail(CaptureFailure::noDisplay);
    const Rect bounds = m_output->bounds();
    // Also keeps the division below from dividing by zero.
    if (bounds.width < 1 || bounds.height < 1)
        return fail(CaptureFailure::noDisplay);
    // The last value is mode pixels per unit of the bounds: a mode 3840 wide over bounds 1920 wide
    // gives 2.0. The cast keeps fractions, so 2880 over 1920 gives 1.5 and not 1.
    m_area = { bounds.x, bounds.y, bounds.width, bounds.height, double(m_output->modeWidth) / bounds.width };
    return m_area;
}

void WaylandScreenCapture::setOutputSize(int width, int height)
{
    m_picture.resize(width, height);
    // Asked for without damage, since a copy that waits for damage might never complete on a still
    // screen. Until this call there is no frame, and grab() would end the capture for good.
    requestFrame(false);
}

void WaylandScreenCapture::requestFrame(bool withDamage)
{
    static const zwlr_screencopy_frame_v1_listener listener {
        .buffer =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                std::uint32_t stride) {
                auto* frame = static_cast<Frame*>(data);
                // An offer in another pixel layout is ignored. If no usable one arrives,
                // shmOffered stays false and buffer_done fails the frame.
                if (!isBgrx(format) && !isRgbx(format))
                    return;
                frame->shmOffered = true;
                frame->format = format;
                frame->width = static_cast<int>(width);
                frame->height = static_cast<int>(height);
                frame->stride = static_cast<int>(stride);
                // Before version 3 no buffer_done follows: the one offer is all there is.
                if (zwlr_screencopy_frame_v1_get_version(frame->frame) < 3)
                    frame->copy();
            },
        .flags =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
                static_cast<Frame*>(data)->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
            },
        .ready = [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                     std::uint32_t) { static_cast<Frame*>(data)->ready = true; },
        .failed = [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; },
        .damage = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
        .buffer_done =
            [](void* data, zwlr_screencopy_frame_v1*) {
                auto* frame = static_cast<Frame*>(data);
                if (!frame->shmOffered)
                    frame->failed = true;
                frame->copy();
            },
    };
    m_frame = std::make_unique<Frame>();
    m_frame->owner = this;
    m_frame->withDamage = withDamage;
    m_frame->frame
        = zwlr_screencopy_manager_v1_capture_output(m_connection->globals().screencopyManager, 1, m_output->output);
    // Attached before events are next dispatched, so none of the frame's events is missed. The
    // data pointer is the Frame itself, which stays put on the heap while m_frame owns it.
    zwlr_screencopy_frame_v1_add_listener(m_frame->frame, &listener, m_frame.get());
    m_connection->flush();
}

// Creates the shared buffer on the first copy and reuses it for every later one with the same
// format and dimensions. Any difference returns false, as does a failed system call, and the error
// paths leave the members untouched.
bool WaylandScreenCapture::makeBuffer(std::uint32_t format, int width, int height, int stride)
{
    if (m_buffer && format == m_format && width == m_width && height == m_height && stride == m_stride)
        return true;
    // The output changed size: the pictures would not fit the encoder.
    if (m_buffer)
        return false;
    // Both accepted layouts take four bytes a pixel, so a row 1920 wide needs a stride of at least
    // 7680.
    if (width < 1 || height < 1 || stride < width * 4)
        return false;
    // Widened before multiplying, so the product is not computed in int. A stride of 7680 and a
    // height of 1080 give 8294400 bytes.
    const auto size = std::size_t(stride) * std::size_t(height);
    const int fd = ::memfd_create("tessil-screencopy", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // A new memfd has length zero, and touching a mapping beyond the end of its file raises
    // SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(m_connection->globals().shm, fd, static_cast<std::int32_t>(size));
    m_buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory alive in the compositor, and libwayland duplicated the
    // descriptor when the request was made, so neither the pool nor the descriptor is needed from
    // here on.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    m_pixels = static_cast<std::uint8_t*>(mapped);
    m_size = size;
    m_format = format;
    m_width = width;
    m_height = height;
    m_stride = stride;
    return true;
}

void WaylandScreenCapture::releaseBuffer()
{
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_pixels)
        ::munmap(m_pixels, m_size);
    m_buffer = nullptr;
    m_pixels = nullptr;
}

ScreenCapture::Grab WaylandScreenCapture::grab(bool evenIfUnchanged)
{
    // Once ended, the capture stays ended: end() sets m_ended, so later calls stop here.
    if (m_ended || !m_connection || !m_frame)
        return end();
    // The first copy is waited for; later ones are taken when they have come.
    if (!m_havePicture) {
        const auto deadline = std::chrono::steady_clock::now() + firstCopyTimeout;
        while (!m_frame->ready && !m_frame->failed && !m_connection->broken()) {
            // Worked out anew each round, because poll also wakes for events that do not complete
            // the copy. Less than a millisecond left truncates to zero and counts as the timeout.
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return end();
            pollfd descriptor { wl_display_get_fd(m_connection->display()), POLLIN, 0 };
            ::poll(&descriptor, 1, static_cast<int>(left.count()));
            m_connection->dispatchPending();
        }
    } else {
        m_connection->dispatchPending();
    }
    if (m_connection->broken() || m_frame->failed)
        return end();
    if (m_frame->ready) {
        // Conversion comes before requestFrame(), which replaces the Frame holding the inversion
        // flag and leads to the compositor writing into the same buffer again.
        convert();
        m_havePicture = true;
        requestFrame(true);
        return picture();
    }
    // The pixels are the previous ones, but picture() reads the pointer afresh, so a moved pointer
    // is still reported.
    if (evenIfUnchanged && m_havePicture)
        return picture();
    Grab grab;
    grab.status = Grab::Status::unchanged;
    return grab;
}

ScreenCapture::Grab WaylandScreenCapture::picture()
{
    Grab grab;
    grab.status = Grab::Status::picture;
    // Points into this object; the next completed copy overwrites it.
    grab.picture = &m_picture;
    // Without a published position, an area starting at x 1920 and 1920 wide reports x 2880.
    const auto at = publishedPointer().value_or(Point { m_area.x + m_area.width / 2, m_area.y + m_area.height / 2 });
    grab.pointerX = at.x;
    grab.pointerY = at.y;
    return grab;
}

ScreenCapture::Grab WaylandScreenCapture::end()
{
    m_ended = true;
    Grab grab;
    grab.status = Grab::Status::ended;
    return grab;
}

void WaylandScreenCapture::convert()
{
    convertScreen({ .data = m_pixels,
                      .stride = m_stride,
                      .width = m_width,
                      .height = m_height,
                      .redFirst = isRgbx(m_format),
                      .bottomUp = m_frame->yInverted },
        m_picture, m_scaled);
}

} // namespace tessil
