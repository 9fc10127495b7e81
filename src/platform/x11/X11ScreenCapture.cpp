// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11ScreenCapture.h"

#include "screen/ScreenPixels.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace tessil {

namespace {

    // Without damage to go by, the image is still compared once a second, to find a change damage did not report;
    // the monitors are read again as often.
    constexpr int grabsBetweenChecks = 30;

} // namespace

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : m_displayName(std::move(displayName))
{ }

X11ScreenCapture::~X11ScreenCapture()
{
    if (m_connection && !xcb_connection_has_error(m_connection.get())) {
        if (m_damage != XCB_NONE)
            xcb_damage_destroy(m_connection.get(), m_damage);
        for (const Image& image : m_images)
            if (image.segment != XCB_NONE)
                xcb_shm_detach(m_connection.get(), image.segment);
        xcb_flush(m_connection.get());
    }
    releaseImages();
}

void X11ScreenCapture::releaseImages()
{
    for (Image& image : m_images) {
        if (image.shared != nullptr)
            shmdt(image.shared);
        image = {};
    }
}

Result<CaptureArea, CaptureFailure> X11ScreenCapture::open()
{
    int screenNumber = 0;
    m_connection.reset(xcb_connect(m_displayName.empty() ? nullptr : m_displayName.c_str(), &screenNumber));
    xcb_connection_t* c = m_connection.get();
    if (xcb_connection_has_error(c))
        return fail(CaptureFailure::noDisplay);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return fail(CaptureFailure::noDisplay);
    const xcb_screen_t* screen = screens.data;
    m_root = screen->root;

    // Only 24-bit true colour in 32-bit pixels, red in the high byte, is read as BGRX.
    bool pixelsFit = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); formats.rem > 0; xcb_format_next(&formats))
        if (formats.data->depth == screen->root_depth)
            pixelsFit = formats.data->bits_per_pixel == 32;
    bool visualFits = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual)
                visualFits = visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0xFF00
                    && visuals.data->blue_mask == 0xFF;
    const bool littleEndian = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (screen->root_depth < 24 || !pixelsFit || !visualFits || !littleEndian)
        return fail(CaptureFailure::failed);

    // XFixes for the cursor image, RandR 1.5 for the monitors, Damage for the hint: each version is asked first,
    // as the extensions require.
    const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        m_xfixes = version && version->major_version >= 2;
    }
    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        m_randr = version && (version->major_version > 1 || version->minor_version >= 5);
        m_randrEvent = randr->first_event;
        if (m_randr)
            xcb_randr_select_input(c, m_root,
                XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                    | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    if (!findMonitor(m_monitor))
        return fail(CaptureFailure::noDisplay);

    const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage && damage->present) {
        XcbReply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (version) {
            m_damageEvent = damage->first_event;
            m_damage = xcb_generate_id(c);
            xcb_damage_create(c, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
    }
    m_pollEveryGrab = m_damage == XCB_NONE;

    xcb_flush(c);
    if (xcb_connection_has_error(c))
        return fail(CaptureFailure::failed);
    return CaptureArea { double(m_monitor.x), double(m_monitor.y), double(m_monitor.width), double(m_monitor.height),
        1.0 };
}

bool X11ScreenCapture::findMonitor(Monitor& monitor)
{
    xcb_connection_t* c = m_connection.get();
    if (m_randr) {
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, m_root, 1), nullptr));
        if (!reply)
            return false;
        bool found = false;
        for (auto monitors = xcb_randr_get_monitors_monitors_iterator(reply.get()); monitors.rem > 0;
             xcb_randr_monitor_info_next(&monitors)) {
            const auto* info = monitors.data;
            if (!found || info->primary) {
                monitor = { info->name, info->x, info->y, info->width, info->height };
                found = true;
            }
            if (info->primary)
                break;
        }
        return found && monitor.width > 0 && monitor.height > 0;
    }
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_root), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return false;
    monitor = { XCB_ATOM_NONE, 0, 0, geometry->width, geometry->height };
    return true;
}

bool X11ScreenCapture::shareMemory(Image& image)
{
    xcb_connection_t* c = m_connection.get();
    const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present)
        return false;
    const int id = shmget(IPC_PRIVATE, m_imageSize, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* memory = shmat(id, nullptr, 0);
    // Marked for removal at once: it goes away when both sides have detached, even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1))
        return false;
    image.shared = static_cast<std::uint8_t*>(memory);
    image.pixels = image.shared;
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // A server on another machine cannot attach: then the image comes in the reply instead.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 0)));
    if (error)
        return false;
    image.segment = segment;
    return true;
}

void X11ScreenCapture::setOutputSize(int width, int height)
{
    m_imageSize = std::size_t(m_monitor.width) * m_monitor.height * 4;
    if (!shareMemory(m_images[0]) || !shareMemory(m_images[1])) {
        for (const Image& image : m_images)
            if (image.segment != XCB_NONE)
                xcb_shm_detach(m_connection.get(), image.segment);
        releaseImages();
        for (Image& image : m_images) {
            image.own.resize(m_imageSize);
            image.pixels = image.own.data();
        }
    }
    m_picture.resize(width, height);
}

bool X11ScreenCapture::takeEvents()
{
    xcb_connection_t* c = m_connection.get();
    while (XcbReply<xcb_generic_event_t> event { xcb_poll_for_event(c) }) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (m_damage != XCB_NONE && type == m_damageEvent + XCB_DAMAGE_NOTIFY)
            m_damaged = true;
        else if (m_randr
            && (type == m_randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == m_randrEvent + XCB_RANDR_NOTIFY))
            m_monitorsChanged = true;
    }
    return !xcb_connection_has_error(c);
}

bool X11ScreenCapture::readEvents()
{
    if (!takeEvents())
        return false;
    // Not every change of the monitors is announced (a monitor a client defines and deletes is not), so the list
    // is also read again once a second.
    if (m_monitorsChanged || ++m_grabsSinceMonitorCheck >= grabsBetweenChecks) {
        m_monitorsChanged = false;
        m_grabsSinceMonitorCheck = 0;
        Monitor now;
        if (!findMonitor(now) || !(now == m_monitor))
            return false;
    }
    return true;
}

int X11ScreenCapture::changeDescriptor()
{
    // Without damage every grab compares the image: there is nothing to wait for.
    if (!m_connection.get() || m_damage == XCB_NONE || m_pollEveryGrab)
        return -1;
    return xcb_get_file_descriptor(m_connection.get());
}

bool X11ScreenCapture::changedSinceGrab()
{
    if (m_ended || !m_connection.get())
        return false;
    // A failed connection or a changed monitor is for the grab to find and end on.
    return !takeEvents() || m_damaged || m_monitorsChanged;
}

ScreenCapture::Grab X11ScreenCapture::end()
{
    m_ended = true;
    return { .status = Grab::Status::ended };
}

ScreenCapture::Grab X11ScreenCapture::grab(bool evenIfUnchanged)
{
    xcb_connection_t* c = m_connection.get();
    if (m_ended || !c || m_picture.width == 0 || !readEvents())
        return end();

    const bool check = m_pollEveryGrab || ++m_grabsSinceCheck >= grabsBetweenChecks;
    const bool takeImage = !m_haveScreen || evenIfUnchanged || m_damaged || check;
    const bool damageSeen = m_damaged;
    if (takeImage) {
        m_grabsSinceCheck = 0;
        if (m_damaged) {
            // Cleared before the image is taken, so that a change drawn after it is reported again.
            xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);
            m_damaged = false;
        }
    }
    // The image and the cursor are asked together: one round trip.
    Image& next = m_images[1 - m_latest];
    xcb_shm_get_image_cookie_t shmCookie {};
    xcb_get_image_cookie_t imageCookie {};
    if (takeImage) {
        if (next.segment != XCB_NONE)
            shmCookie = xcb_shm_get_image(c, m_root, m_monitor.x, m_monitor.y, m_monitor.width, m_monitor.height, ~0U,
                XCB_IMAGE_FORMAT_Z_PIXMAP, next.segment, 0);
        else
            imageCookie = xcb_get_image(
                c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_monitor.x, m_monitor.y, m_monitor.width, m_monitor.height, ~0U);
    }
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie {};
    xcb_query_pointer_cookie_t pointerCookie {};
    if (m_xfixes)
        cursorCookie = xcb_xfixes_get_cursor_image(c);
    else
        pointerCookie = xcb_query_pointer(c, m_root);

    bool screenChanged = false;
    if (takeImage) {
        const std::uint8_t* pixels = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> shmReply;
        XcbReply<xcb_get_image_reply_t> imageReply;
        if (next.segment != XCB_NONE) {
            shmReply.reset(xcb_shm_get_image_reply(c, shmCookie, nullptr));
            if (shmReply && shmReply->size >= m_imageSize)
                pixels = next.pixels;
        } else {
            imageReply.reset(xcb_get_image_reply(c, imageCookie, nullptr));
            if (imageReply && std::size_t(xcb_get_image_data_length(imageReply.get())) >= m_imageSize) {
                std::memcpy(next.pixels, xcb_get_image_data(imageReply.get()), m_imageSize);
                pixels = next.pixels;
            }
        }
        if (!pixels) {
            // Drain the cursor reply before ending or retrying.
            if (m_xfixes)
                std::free(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
            else
                std::free(xcb_query_pointer_reply(c, pointerCookie, nullptr));
            if (xcb_connection_has_error(c) || !readEvents())
                return end();
            // The monitor moved off the screen's edge for a moment, say: try again next time.
            m_damaged = true;
            return { .status = Grab::Status::unchanged };
        }
        screenChanged = !m_haveScreen || std::memcmp(pixels, screen(), m_imageSize) != 0;
        if (screenChanged) {
            // The new image becomes the last seen; the other one takes the next.
            m_latest = 1 - m_latest;
            // A change without damage, unless the damage event came with the image (it is queued before the
            // reply): damage cannot be relied on for this display.
            if (m_haveScreen && !damageSeen && m_damage != XCB_NONE && readEvents() && !m_damaged)
                m_pollEveryGrab = true;
        }
        m_haveScreen = true;
    }

    XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
    bool cursorChanged = false;
    if (m_xfixes) {
        cursor.reset(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
        if (!cursor)
            return end();
        cursorChanged = cursor->x != m_pointerX || cursor->y != m_pointerY || cursor->cursor_serial != m_cursorSerial;
        m_pointerX = cursor->x;
        m_pointerY = cursor->y;
        m_cursorSerial = cursor->cursor_serial;
    } else {
        XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointerCookie, nullptr));
        if (!pointer)
            return end();
        cursorChanged = pointer->root_x != m_pointerX || pointer->root_y != m_pointerY;
        m_pointerX = pointer->root_x;
        m_pointerY = pointer->root_y;
    }

    if (!screenChanged && !cursorChanged && !evenIfUnchanged)
        return { .status = Grab::Status::unchanged, .pointerX = double(m_pointerX), .pointerY = double(m_pointerY) };

    // The kept image stays the screen's own, without the cursor, for the next comparison.
    convert();
    if (cursor) {
        if (!m_cursorImageSerial || *m_cursorImageSerial != cursor->cursor_serial) {
            m_cursorImageSerial = cursor->cursor_serial;
            const std::size_t pixels = std::size_t(cursor->width) * std::size_t(cursor->height);
            // A reply shorter than its sizes say draws nothing.
            if (pixels == 0 || std::size_t(xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get())) < pixels) {
                m_cursor.hide();
            } else {
                // Premultiplied ARGB in 32-bit words: B, G, R, A in memory on this machine, as the screen is.
                Bytes image(pixels * 4);
                std::memcpy(image.data(), xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), image.size());
                m_cursor.setImage(std::move(image), cursor->width, cursor->height, cursor->xhot, cursor->yhot);
            }
        }
        m_cursor.draw(m_picture, cursor->x - m_monitor.x, cursor->y - m_monitor.y, m_monitor.width, m_monitor.height);
    }
    return { Grab::Status::picture, &m_picture, double(m_pointerX), double(m_pointerY) };
}

void X11ScreenCapture::convert()
{
    // The X server's 32-bit pixels on a little-endian machine are B, G, R, X in memory.
    convertScreen(
        { .data = screen(), .stride = m_monitor.width * 4, .width = m_monitor.width, .height = m_monitor.height },
        m_picture, m_scaled);
}

} // namespace tessil
