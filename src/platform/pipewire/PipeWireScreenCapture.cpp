// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireScreenCapture.h"

#include "platform/pipewire/ScreenStreamParams.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

namespace tessil {

namespace {

    // The formats taken, all four bytes a pixel: blue first (libyuv's "ARGB") or red first ("ABGR").
    bool takesFormat(std::uint32_t format)
    {
        return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBx
            || format == SPA_VIDEO_FORMAT_RGBA;
    }
    bool redFirst(std::uint32_t format)
    {
        return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
    }
    bool hasAlpha(std::uint32_t format)
    {
        return format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBA;
    }

    void initPipeWire()
    {
        static std::once_flag once;
        std::call_once(once, [] { pw_init(nullptr, nullptr); });
    }

    std::uint8_t clampByte(int value)
    {
        return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }

} // namespace

// The cursor as the stream's metadata last gave it, and what of the picture its drawing covers.
struct PipeWireScreenCapture::Cursor {
    // Metadata has come: the stream carries the cursor apart from the picture.
    bool known = false;
    bool visible = false;
    // In the stream's pixels.
    int x = 0;
    int y = 0;
    int hotX = 0;
    int hotY = 0;
    // Premultiplied, bytes blue, green, red, alpha.
    int width = 0;
    int height = 0;
    Bytes image;
    // The image at the output's scale.
    Bytes scaled;
    int scaledWidth = 0;
    int scaledHeight = 0;
    // The part of the picture under the drawn cursor, even-aligned so that chroma rows come whole.
    bool saved = false;
    int saveX = 0;
    int saveY = 0;
    int saveWidth = 0;
    int saveHeight = 0;
    Bytes underY;
    Bytes underU;
    Bytes underV;
};

// The connection, the stream, and what they said so far. Everything runs on the loop, which only the capture's
// thread iterates.
struct PipeWireScreenCapture::Stream {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener {};
    spa_hook registryListener {};
    spa_hook streamListener {};
    std::uint32_t node = 0;
    bool nodeSeen = false;

    bool haveFormat = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    bool streaming = false;
    bool ended = false;
    std::string why;

    ~Stream()
    {
        if (stream)
            pw_stream_destroy(stream);
        if (registry)
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core)
            pw_core_disconnect(core);
        if (context)
            pw_context_destroy(context);
        if (loop) {
            pw_loop_leave(loop);
            pw_loop_destroy(loop);
        }
    }

    void end(std::string reason)
    {
        if (ended)
            return;
        ended = true;
        why = std::move(reason);
    }

    void formatChanged(const spa_pod* param)
    {
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        spa_video_info_raw info {};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
            end("the stream's format is not raw video");
            return;
        }
        if (!takesFormat(info.format)) {
            end("the stream's pixel format is not one the capture takes (BGRx, BGRA, RGBx or RGBA)");
            return;
        }
        const int newWidth = static_cast<int>(info.size.width);
        const int newHeight = static_cast<int>(info.size.height);
        if (haveFormat && (newWidth != width || newHeight != height)) {
            end("the screen changed size");
            return;
        }
        if (newWidth < 1 || newHeight < 1) {
            end("the stream's picture has no size");
            return;
        }
        haveFormat = true;
        format = info.format;
        width = newWidth;
        height = newHeight;

        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[screenBufferParamCount];
        screenBufferParams(builder, params);
        pw_stream_update_params(stream, params, screenBufferParamCount);
    }
};

PipeWireScreenCapture::PipeWireScreenCapture(PipeWireTargetSource source)
    : m_source(std::move(source))
    , m_cursor(std::make_unique<Cursor>())
{ }

PipeWireScreenCapture::~PipeWireScreenCapture() = default;

template <class Done> bool PipeWireScreenCapture::runUntil(Done done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pw_loop_iterate(m_stream->loop, static_cast<int>(left.count()));
    }
    return true;
}

void PipeWireScreenCapture::dispatch()
{
    // Bounded, so that a flood of events cannot hold the capture's thread.
    for (int round = 0; round < 64 && pw_loop_iterate(m_stream->loop, 0) > 0; ++round) { }
}

Result<CaptureArea, CaptureFailure> PipeWireScreenCapture::open()
{
    auto target = m_source();
    if (!target) {
        m_failure = target.error();
        std::fprintf(stderr, "Screen peek: no screen-cast stream: %s\n", m_failure.c_str());
        return fail(CaptureFailure::failed);
    }
    if (target->area.width < 1 || target->area.height < 1) {
        m_failure = "the screen-cast stream shows an empty area";
        return fail(CaptureFailure::noDisplay);
    }
    m_area = target->area;

    initPipeWire();
    // Only the events used are set: the others stay null.
    static const pw_core_events coreEvents = [] {
        pw_core_events events {};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
            // Errors of the connection itself end the capture; the stream reports its own.
            if (id == PW_ID_CORE)
                static_cast<Stream*>(data)->end(std::string("PipeWire: ") + (message ? message : spa_strerror(res)));
        };
        return events;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events {};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global
            = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict*) {
                  auto* stream = static_cast<Stream*>(data);
                  if (id == stream->node && type && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
                      stream->nodeSeen = true;
              };
        events.global_remove = [](void* data, std::uint32_t id) {
            auto* stream = static_cast<Stream*>(data);
            if (id == stream->node)
                stream->end("the screen-cast stream went away");
        };
        return events;
    }();
    static const pw_stream_events streamEvents = [] {
        pw_stream_events events {};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
            auto* stream = static_cast<Stream*>(data);
            stream->streaming = state == PW_STREAM_STATE_STREAMING;
            if (state == PW_STREAM_STATE_ERROR)
                stream->end(std::string("the stream failed: ") + (error ? error : "no reason given"));
            else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
                stream->end("the stream was disconnected");
        };
        events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format && param)
                static_cast<Stream*>(data)->formatChanged(param);
        };
        // The buffers are taken by grab; the event only wakes the loop that waits for the first.
        events.process = [](void*) {};
        return events;
    }();

    m_stream = std::make_unique<Stream>();
    Stream& s = *m_stream;
    s.node = target->node;
    s.loop = pw_loop_new(nullptr);
    if (!s.loop) {
        m_failure = "PipeWire: no loop";
        return fail(CaptureFailure::failed);
    }
    pw_loop_enter(s.loop);
    s.context = pw_context_new(s.loop, nullptr, 0);
    if (!s.context) {
        m_failure = std::string("PipeWire: ") + std::strerror(errno);
        return fail(CaptureFailure::failed);
    }
    if (target->remote) {
        // The connection takes the descriptor it is given; the target keeps its own.
        const int fd = ::fcntl(target->remote.get(), F_DUPFD_CLOEXEC, 0);
        s.core = fd < 0 ? nullptr : pw_context_connect_fd(s.context, fd, nullptr, 0);
    } else {
        s.core = pw_context_connect(s.context, nullptr, 0);
    }
    if (!s.core) {
        m_failure = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
        std::fprintf(stderr, "Screen peek: %s\n", m_failure.c_str());
        return fail(CaptureFailure::failed);
    }
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);

    s.stream = pw_stream_new(s.core, "Tessil screen peek",
        pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
        m_failure = std::string("PipeWire: no stream: ") + std::strerror(errno);
        return fail(CaptureFailure::failed);
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);

    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* format = screenFormats(builder);
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int res = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.node, flags, &format, 1); res < 0) {
        m_failure = std::string("cannot connect to the screen-cast stream: ") + spa_strerror(res);
        std::fprintf(stderr, "Screen peek: %s\n", m_failure.c_str());
        return fail(CaptureFailure::failed);
    }
    // Open once the stream runs: its format agreed and its buffers shared.
    const bool running = runUntil([&s] { return s.streaming || s.ended; }, startTimeoutMs);
    if (!running || s.ended) {
        const std::string takes = " (the capture takes BGRx, BGRA, RGBx or RGBA in shared memory)";
        if (!s.nodeSeen)
            m_failure = "there is no node " + std::to_string(s.node) + " on the PipeWire daemon";
        else if (s.haveFormat)
            m_failure = s.ended
                ? s.why
                : "the screen-cast stream did not start within " + std::to_string(startTimeoutMs / 1000) + " s";
        else
            m_failure = (s.ended ? s.why + ", before it agreed on a picture format"
                                 : "the screen-cast stream agreed on no picture format within "
                                    + std::to_string(startTimeoutMs / 1000) + " s")
                + takes;
        std::fprintf(stderr, "Screen peek: %s\n", m_failure.c_str());
        return fail(CaptureFailure::failed);
    }
    // What the last events asked to send (the node's start among them) goes out now, not at the first grab.
    dispatch();
    m_area.pointPixelScale = double(s.width) / m_area.width;
    return m_area;
}

void PipeWireScreenCapture::setOutputSize(int width, int height)
{
    m_picture.resize(width, height);
    if (m_stream && (width != m_stream->width || height != m_stream->height))
        m_scaled.resize(std::size_t(width) * std::size_t(height) * 4);
}

ScreenCapture::Grab PipeWireScreenCapture::grab(bool evenIfUnchanged)
{
    if (m_ended || !m_stream || m_picture.width == 0)
        return end(m_failure.empty() ? "the capture is not open" : m_failure);
    bool changed = false;
    if (!m_havePicture) {
        // The first picture is waited for: a still screen sends one only when the stream starts.
        runUntil(
            [&] {
                if (m_stream->ended)
                    return true;
                changed = takeBuffers() || changed;
                return m_havePicture;
            },
            startTimeoutMs);
        if (!m_havePicture && !m_stream->ended)
            return end("the screen-cast stream sent no picture within " + std::to_string(startTimeoutMs / 1000) + " s");
    } else {
        dispatch();
        changed = takeBuffers();
    }
    if (m_stream->ended)
        return end(m_stream->why);
    if (changed || evenIfUnchanged)
        return picture();
    Grab grab;
    grab.status = Grab::Status::unchanged;
    return grab;
}

bool PipeWireScreenCapture::takeBuffers()
{
    const Stream& s = *m_stream;
    const int minStride = s.width * 4;
    pw_buffer* newest = nullptr;
    bool damaged = false;
    bool cursorChanged = false;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream->stream)) {
        cursorChanged = readCursor(buffer) || cursorChanged;

        const spa_buffer* b = buffer->buffer;
        if (b->n_datas < 1) {
            pw_stream_queue_buffer(m_stream->stream, buffer);
            continue;
        }
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
        const spa_data& data = b->datas[0];
        const spa_chunk* chunk = data.chunk;
        const int stride = chunk && chunk->stride > 0 ? chunk->stride : minStride;
        // A buffer that only moves the cursor has no picture; a corrupted one is not shown. A DMA-BUF is never
        // mapped: it has no data here.
        const bool usable = data.data && chunk && chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)
            && !(header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) && stride >= minStride
            && std::size_t(chunk->offset) + std::size_t(stride) * std::size_t(s.height - 1) + std::size_t(minStride)
                <= data.maxsize;
        if (!usable) {
            pw_stream_queue_buffer(m_stream->stream, buffer);
            continue;
        }
        // Without damage metadata every picture may be new; with it, an empty list means nothing changed.
        const spa_meta* damage = spa_buffer_find_meta(b, SPA_META_VideoDamage);
        bool bufferDamaged = !damage;
        if (damage) {
            const spa_meta_region* region;
            spa_meta_for_each(region, damage)
            {
                if (!spa_meta_region_is_valid(region))
                    break;
                bufferDamaged = true;
                break;
            }
        }
        damaged = damaged || bufferDamaged || !m_havePicture;
        // Every buffer holds the whole picture: the newest is the one to show.
        if (newest)
            pw_stream_queue_buffer(m_stream->stream, newest);
        newest = buffer;
    }
    if (newest) {
        if (damaged) {
            convert(newest);
            m_havePicture = true;
        }
        pw_stream_queue_buffer(m_stream->stream, newest);
    }
    if (damaged) {
        m_cursor->saved = false;
        drawCursor();
    } else if (cursorChanged && m_havePicture) {
        restoreUnderCursor();
        drawCursor();
    }
    return m_havePicture && (damaged || cursorChanged);
}

bool PipeWireScreenCapture::readCursor(const pw_buffer* buffer)
{
    const spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor))
        return false;
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    // An id of 0: nothing new about the cursor.
    if (!spa_meta_cursor_is_valid(cursor))
        return false;
    Cursor& c = *m_cursor;
    const bool moved = !c.known || c.x != cursor->position.x || c.y != cursor->position.y;
    c.known = true;
    c.x = cursor->position.x;
    c.y = cursor->position.y;
    // Without a bitmap, or with one of format 0, the image stays as it was.
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor)
        || std::size_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > meta->size)
        return moved;
    const auto* bitmap = static_cast<const spa_meta_bitmap*>(SPA_PTROFF(cursor, cursor->bitmap_offset, void));
    if (!spa_meta_bitmap_is_valid(bitmap))
        return moved;
    const int width = static_cast<int>(bitmap->size.width);
    const int height = static_cast<int>(bitmap->size.height);
    // Offset 0: the cursor is hidden.
    if (bitmap->offset < sizeof(spa_meta_bitmap) || width < 1 || height < 1 || width > screenCursorMaxSide
        || height > screenCursorMaxSide || bitmap->stride < width * 4 || !takesFormat(bitmap->format)
        || std::size_t(cursor->bitmap_offset) + bitmap->offset + std::size_t(bitmap->stride) * std::size_t(height - 1)
                + std::size_t(width) * 4
            > meta->size) {
        const bool wasVisible = c.visible;
        c.visible = false;
        c.image.clear();
        c.scaledWidth = 0;
        return moved || wasVisible;
    }
    const auto* pixels = static_cast<const std::uint8_t*>(SPA_PTROFF(bitmap, bitmap->offset, void));
    c.visible = true;
    c.width = width;
    c.height = height;
    c.hotX = cursor->hotspot.x;
    c.hotY = cursor->hotspot.y;
    c.image.resize(std::size_t(width) * std::size_t(height) * 4);
    if (redFirst(bitmap->format))
        libyuv::ABGRToARGB(pixels, bitmap->stride, c.image.data(), width * 4, width, height);
    else
        libyuv::ARGBCopy(pixels, bitmap->stride, c.image.data(), width * 4, width, height);
    if (!hasAlpha(bitmap->format)) {
        for (std::size_t i = 3; i < c.image.size(); i += 4)
            c.image[i] = 255;
    }
    // Scaled again when next drawn.
    c.scaledWidth = 0;
    return true;
}

void PipeWireScreenCapture::convert(const pw_buffer* buffer)
{
    const Stream& s = *m_stream;
    const spa_data& data = buffer->buffer->datas[0];
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : s.width * 4;
    const auto* pixels = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
    int pictureStride = stride;
    if (m_picture.width != s.width || m_picture.height != s.height) {
        // The channels' order does not matter to the scaling.
        libyuv::ARGBScale(pixels, stride, s.width, s.height, m_scaled.data(), m_picture.width * 4, m_picture.width,
            m_picture.height, libyuv::kFilterBox);
        pixels = m_scaled.data();
        pictureStride = m_picture.width * 4;
    }
    const auto toI420 = redFirst(s.format) ? libyuv::ABGRToI420 : libyuv::ARGBToI420;
    toI420(pixels, pictureStride, m_picture.y.data(), m_picture.width, m_picture.u.data(), m_picture.chromaWidth(),
        m_picture.v.data(), m_picture.chromaWidth(), m_picture.width, m_picture.height);
}

void PipeWireScreenCapture::drawCursor()
{
    Cursor& c = *m_cursor;
    c.saved = false;
    if (!c.known || !c.visible || c.image.empty() || !m_havePicture)
        return;
    const Stream& s = *m_stream;
    const double scaleX = double(m_picture.width) / s.width;
    const double scaleY = double(m_picture.height) / s.height;
    const int width = std::max(1, int(std::lround(c.width * scaleX)));
    const int height = std::max(1, int(std::lround(c.height * scaleY)));
    if (c.scaledWidth != width || c.scaledHeight != height) {
        c.scaled.resize(std::size_t(width) * std::size_t(height) * 4);
        libyuv::ARGBScale(c.image.data(), c.width * 4, c.width, c.height, c.scaled.data(), width * 4, width, height,
            libyuv::kFilterBox);
        c.scaledWidth = width;
        c.scaledHeight = height;
    }
    // In doubles and bounded: the position is the compositor's to give, any 32-bit value.
    const int left = int(std::lround(std::clamp((double(c.x) - c.hotX) * scaleX, -1e6, 1e6)));
    const int top = int(std::lround(std::clamp((double(c.y) - c.hotY) * scaleY, -1e6, 1e6)));
    // Whole chroma samples: the area starts on even pixels and ends on even ones, or at the picture's edge.
    const int x0 = std::max(0, left) & ~1;
    const int y0 = std::max(0, top) & ~1;
    const int x1 = std::min(m_picture.width, (std::max(0, left + width) + 1) & ~1);
    const int y1 = std::min(m_picture.height, (std::max(0, top + height) + 1) & ~1);
    if (x1 <= x0 || y1 <= y0)
        return;

    const int cw = m_picture.chromaWidth();
    const int cx0 = x0 / 2;
    const int cy0 = y0 / 2;
    const int cx1 = (x1 + 1) / 2;
    const int cy1 = (y1 + 1) / 2;
    c.saveX = x0;
    c.saveY = y0;
    c.saveWidth = x1 - x0;
    c.saveHeight = y1 - y0;
    c.underY.resize(std::size_t(c.saveWidth) * std::size_t(c.saveHeight));
    for (int row = y0; row < y1; ++row)
        std::memcpy(&c.underY[std::size_t(row - y0) * c.saveWidth],
            &m_picture.y[std::size_t(row) * m_picture.width + x0], std::size_t(c.saveWidth));
    const std::size_t chromaRow = std::size_t(cx1 - cx0);
    c.underU.resize(chromaRow * std::size_t(cy1 - cy0));
    c.underV.resize(c.underU.size());
    for (int row = cy0; row < cy1; ++row) {
        std::memcpy(
            &c.underU[std::size_t(row - cy0) * chromaRow], &m_picture.u[std::size_t(row) * cw + cx0], chromaRow);
        std::memcpy(
            &c.underV[std::size_t(row - cy0) * chromaRow], &m_picture.v[std::size_t(row) * cw + cx0], chromaRow);
    }
    c.saved = true;

    // Premultiplied blue, green, red, alpha of the scaled cursor at a picture pixel; transparent outside it.
    const auto pixel = [&](int x, int y) -> const std::uint8_t* {
        static constexpr std::uint8_t none[4] = {};
        const int cx = x - left;
        const int cy = y - top;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height)
            return none;
        return &c.scaled[(std::size_t(cy) * std::size_t(width) + std::size_t(cx)) * 4];
    };
    // BT.601 limited range, as libyuv converts the picture; over premultiplied colour the offsets scale with alpha.
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = pixel(x, y);
            const int alpha = p[3];
            if (alpha == 0)
                continue;
            std::uint8_t& luma = m_picture.y[std::size_t(y) * m_picture.width + x];
            luma = clampByte((luma * (255 - alpha) + 127) / 255 + ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8)
                + (16 * alpha + 127) / 255);
        }
    }
    for (int y = cy0; y < cy1; ++y) {
        for (int x = cx0; x < cx1; ++x) {
            int blue = 0;
            int green = 0;
            int red = 0;
            int alpha = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = pixel(x * 2 + dx, y * 2 + dy);
                    blue += p[0];
                    green += p[1];
                    red += p[2];
                    alpha += p[3];
                }
            }
            if (alpha == 0)
                continue;
            blue /= 4;
            green /= 4;
            red /= 4;
            alpha /= 4;
            std::uint8_t& u = m_picture.u[std::size_t(y) * cw + x];
            std::uint8_t& v = m_picture.v[std::size_t(y) * cw + x];
            u = clampByte((u * (255 - alpha) + 127) / 255 + ((-38 * red - 74 * green + 112 * blue + 128) >> 8)
                + (128 * alpha + 127) / 255);
            v = clampByte((v * (255 - alpha) + 127) / 255 + ((112 * red - 94 * green - 18 * blue + 128) >> 8)
                + (128 * alpha + 127) / 255);
        }
    }
}

void PipeWireScreenCapture::restoreUnderCursor()
{
    Cursor& c = *m_cursor;
    if (!c.saved)
        return;
    c.saved = false;
    for (int row = 0; row < c.saveHeight; ++row)
        std::memcpy(&m_picture.y[std::size_t(c.saveY + row) * m_picture.width + c.saveX],
            &c.underY[std::size_t(row) * c.saveWidth], std::size_t(c.saveWidth));
    const int cw = m_picture.chromaWidth();
    const int cx0 = c.saveX / 2;
    const int cy0 = c.saveY / 2;
    const std::size_t chromaRow = std::size_t((c.saveX + c.saveWidth + 1) / 2 - cx0);
    const int chromaRows = (c.saveY + c.saveHeight + 1) / 2 - cy0;
    for (int row = 0; row < chromaRows; ++row) {
        std::memcpy(
            &m_picture.u[std::size_t(cy0 + row) * cw + cx0], &c.underU[std::size_t(row) * chromaRow], chromaRow);
        std::memcpy(
            &m_picture.v[std::size_t(cy0 + row) * cw + cx0], &c.underV[std::size_t(row) * chromaRow], chromaRow);
    }
}

ScreenCapture::Grab PipeWireScreenCapture::picture()
{
    Grab grab;
    grab.status = Grab::Status::picture;
    grab.picture = &m_picture;
    if (m_cursor->known) {
        grab.pointerX = m_area.x + m_cursor->x * m_area.width / m_stream->width;
        grab.pointerY = m_area.y + m_cursor->y * m_area.height / m_stream->height;
    } else {
        grab.pointerX = m_area.x + m_area.width / 2;
        grab.pointerY = m_area.y + m_area.height / 2;
    }
    return grab;
}

ScreenCapture::Grab PipeWireScreenCapture::end(std::string why)
{
    if (!m_ended) {
        m_ended = true;
        m_failure = std::move(why);
        std::fprintf(stderr, "Screen peek: the capture ended: %s\n", m_failure.c_str());
    }
    Grab grab;
    grab.status = Grab::Status::ended;
    return grab;
}

} // namespace tessil
