// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestProducer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessil::test {

namespace {

    // Plays a video source on a PipeWire daemon, so that tests decide which buffers a consumer
    // gets. The constructor connects a stream on a thread loop of its own and waits until it is
    // ready, waitStreaming() waits for a consumer to be linked, and paint() then fills one buffer
    // and drives one cycle of the graph. The State is shared with the callbacks on the loop's
    // thread, so the public methods take the loop's lock before they use it. Waiting gives that
    // lock up for a while, which lets the callbacks change the state and signal.
    constexpr int damageRegions = 16;
    constexpr int cursorSide = 64;
    // Room for the cursor's header, the bitmap's header and up to 64 * 64 * 4 = 16384 bytes of
    // pixels, which follow each other in one metadata block.
    constexpr int cursorMetaSize = int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + cursorSide * cursorSide * 4;
    // The limit of a single wait. A loop that is woken by a state change starts its next wait with
    // the full time again.
    constexpr int waitSeconds = 10;

    // RAII for the thread loop's lock.
    struct Locked {
        explicit Locked(pw_thread_loop* threadLoop)
            : loop(threadLoop)
        {
            pw_thread_loop_lock(loop);
        }
        ~Locked() { pw_thread_loop_unlock(loop); }
        pw_thread_loop* loop;
    };

} // namespace

// The callbacks get a plain pointer to this, so it lives behind a unique_ptr, at an address that
// stays the same until the stream is gone.
struct TestProducer::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    // Linked into the stream's list of listeners, so it has to stay in place as long as the stream
    // exists.
    spa_hook listener {};
    int width = 0;
    int height = 0;
    std::uint32_t format = 0;
    // Written by the callback on the loop's thread and read elsewhere under the lock.
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

    // The pod returned lies in the builder's storage, so the caller must keep that storage until
    // the pod has been used.
    const spa_pod* enumFormat(spa_pod_builder& builder) const
    {
        const spa_rectangle size = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
        // A rate of 0/1 declares a variable frame rate, fitting a source that sends a buffer only
        // when asked. The maximum rate is left open between 1 and 60.
        const spa_fraction rate = SPA_FRACTION(0, 1);
        const spa_fraction maxRate = SPA_FRACTION(60, 1);
        const spa_fraction minRate = SPA_FRACTION(1, 1);
        // Pixel format and size are single values and not choices, so a consumer that does not
        // take them cannot agree on a format.
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format,
            SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
    }

    // Answers an agreed format with the buffers and metadata wanted. Damage, header and cursor can
    // only be sent later if they are asked for here.
    void formatChanged()
    {
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const int stride = width * 4;
        const spa_pod* params[4];
        // Four buffers by default, between 2 and 16, each with one block of shared memory. For
        // 1280x720 the stride is 5120 bytes and the size 3686400.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
            SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks,
            SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta,
            SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_region)) * damageRegions)));
        params[3] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(cursorMetaSize)));
        pw_stream_update_params(stream, params, 4);
    }

    // Buffers are used again and again, so the fields a consumer reads are set anew each time, or
    // what an earlier frame left would still be in them.
    void fill(pw_buffer* buffer, const Frame& frame) const
    {
        spa_buffer* b = buffer->buffer;
        spa_data& data = b->datas[0];
        const int stride = width * 4;
        if (frame.pixel && data.data) {
            auto* bytes = static_cast<std::uint8_t*>(data.data);
            // Pixels come as alpha, red, green, blue from the top byte down. 0xff112233 is written
            // as 33 22 11 ff for the blue-first formats and as 11 22 33 ff for the red-first ones.
            const bool red = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t p = frame.pixel(x, y);
                    std::uint8_t* out = bytes + std::size_t(y) * stride + std::size_t(x) * 4;
                    out[0] = std::uint8_t(red ? p >> 16 : p);
                    out[1] = std::uint8_t(p >> 8);
                    out[2] = std::uint8_t(red ? p : p >> 16);
                    out[3] = 0xff;
                }
            }
            data.chunk->offset = 0;
            data.chunk->size = std::uint32_t(stride * height);
            data.chunk->stride = stride;
        } else {
            // An empty chunk marks a buffer without a picture, which carries just its metadata.
            data.chunk->size = 0;
        }
        data.chunk->flags = 0;
        // A consumer may not have agreed to this metadata. The search then gives null and the
        // block is skipped, as with damage and cursor below.
        if (auto* header
            = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
            *header = {};
            header->flags = frame.corrupted ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
        }
        if (spa_meta* damage = spa_buffer_find_meta(b, SPA_META_VideoDamage)) {
            auto* regions = static_cast<spa_meta_region*>(damage->data);
            const std::size_t room = damage->size / sizeof(spa_meta_region);
            // No damage given means the whole picture, while an empty list means that nothing
            // changed.
            const std::vector<Rect> rects = frame.damage.value_or(std::vector<Rect> { { 0, 0, width, height } });
            std::size_t n = 0;
            for (; n < rects.size() && n < room; ++n)
                regions[n].region
                    = SPA_REGION(rects[n].x, rects[n].y, std::uint32_t(rects[n].width), std::uint32_t(rects[n].height));
            // An empty region ends a list shorter than the room. With one 8x8 rectangle, entry 0
            // holds it and entry 1 ends the list; an empty list is ended at entry 0.
            if (n < room)
                regions[n].region = SPA_REGION(0, 0, 0, 0);
        }
        if (spa_meta* meta = spa_buffer_find_meta(b, SPA_META_Cursor)) {
            auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
            *cursor = {};
            if (frame.cursor) {
                const Cursor& c = *frame.cursor;
                // Any id but 0 says that there is a cursor; the cleared struct above, with id 0,
                // says that there is none.
                cursor->id = 1;
                cursor->position = SPA_POINT(c.x, c.y);
                // Puts the middle of the bitmap on the position: a side of 16 at x = 300 covers
                // 292 to 307.
                cursor->hotspot = SPA_POINT(c.side / 2, c.side / 2);
                // With a side of 0 the bitmap offset stays 0, so only the position is sent. A side
                // above 64 would not fit the room asked for.
                if (c.side > 0 && c.side <= cursorSide) {
                    cursor->bitmap_offset = sizeof(spa_meta_cursor);
                    auto* bitmap = static_cast<spa_meta_bitmap*>(SPA_PTROFF(cursor, cursor->bitmap_offset, void));
                    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
                    bitmap->size = SPA_RECTANGLE(std::uint32_t(c.side), std::uint32_t(c.side));
                    bitmap->stride = c.side * 4;
                    // Counted from the bitmap's header, whereas bitmap_offset above is counted
                    // from the cursor's.
                    bitmap->offset = sizeof(spa_meta_bitmap);
                    auto* pixels = static_cast<std::uint8_t*>(SPA_PTROFF(bitmap, bitmap->offset, void));
                    // Premultiplied.
                    const std::uint32_t alpha = c.colour >> 24;
                    // Each colour is scaled by the alpha: 255 at alpha 128 becomes 128, and at
                    // alpha 255 the colours stay as they are.
                    for (int i = 0; i < c.side * c.side; ++i) {
                        pixels[i * 4 + 0] = std::uint8_t(((c.colour >> 16) & 0xff) * alpha / 255);
                        pixels[i * 4 + 1] = std::uint8_t(((c.colour >> 8) & 0xff) * alpha / 255);
                        pixels[i * 4 + 2] = std::uint8_t((c.colour & 0xff) * alpha / 255);
                        pixels[i * 4 + 3] = std::uint8_t(alpha);
                    }
                }
            }
        }
    }
};

// Returns once the stream is paused, streaming or in error, or when a wait runs out. Failure is
// not thrown but shows later, as node() returning 0 or waitStreaming() returning false.
TestProducer::TestProducer(int width, int height, std::uint32_t format)
    : m_state(std::make_unique<State>())
{
    pw_init(nullptr, nullptr);
    State& s = *m_state;
    s.width = width;
    s.height = height;
    s.format = format;
    s.loop = pw_thread_loop_new("test-producer", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    pw_thread_loop_start(s.loop);
    // The loop's thread runs from here on, so everything below that touches the core or the stream
    // needs the lock.
    Locked lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core)
        return;
    // Static, because the stream keeps a pointer to the table. The callbacks capture nothing and
    // find their State through the data pointer.
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            auto* self = static_cast<State*>(data);
            self->state = state;
            // Wakes the waits in the constructor and in waitStreaming(), which then look at the
            // new state.
            pw_thread_loop_signal(self->loop, false);
        };
        e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            // A null param means that the format was taken back, and then there are no buffers to
            // describe.
            if (id == SPA_PARAM_Format && param)
                static_cast<State*>(data)->formatChanged();
        };
        return e;
    }();
    s.stream = pw_stream_new(s.core, "Tessil test screen",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[] = { s.enumFormat(builder) };
    // As the driver, the stream starts the graph's cycles itself, which paint() depends on. Mapped
    // buffers give fill() memory it can write to.
    pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    while (
        s.state != PW_STREAM_STATE_PAUSED && s.state != PW_STREAM_STATE_STREAMING && s.state != PW_STREAM_STATE_ERROR) {
        if (pw_thread_loop_timed_wait(s.loop, waitSeconds) != 0)
            break;
    }
}

TestProducer::~TestProducer()
{
    State& s = *m_state;
    // Called without the lock, since stopping waits for the loop's thread to finish. After that no
    // callback can run, and the objects are taken down in the reverse of the order they were made.
    pw_thread_loop_stop(s.loop);
    if (s.stream)
        pw_stream_destroy(s.stream);
    if (s.core)
        pw_core_disconnect(s.core);
    pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
}

std::uint32_t TestProducer::node() const
{
    Locked lock(m_state->loop);
    if (!m_state->stream)
        return 0;
    const std::uint32_t id = pw_stream_get_node_id(m_state->stream);
    // An id that is not assigned yet is turned into 0, so callers have a single value to test for.
    return id == PW_ID_ANY ? 0 : id;
}

bool TestProducer::waitStreaming()
{
    State& s = *m_state;
    Locked lock(s.loop);
    while (s.state != PW_STREAM_STATE_STREAMING) {
        // The wait releases the lock while it sleeps; otherwise the callback could not change the
        // state.
        if (s.state == PW_STREAM_STATE_ERROR || pw_thread_loop_timed_wait(s.loop, waitSeconds) != 0)
            return false;
    }
    return true;
}

// Sends one frame per call and does not wait for the consumer to take it. False means that the
// frame was not sent on its way.
bool TestProducer::paint(const Frame& frame)
{
    State& s = *m_state;
    Locked lock(s.loop);
    if (s.state != PW_STREAM_STATE_STREAMING)
        return false;
    // The buffer is queued first, then the driving stream starts a cycle of the graph that carries it.
    pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
    // The consumer may still hold all the buffers, which happens when it does not give them back
    // in time.
    if (!buffer) {
        std::fprintf(stderr, "the test source has no free buffer\n");
        return false;
    }
    s.fill(buffer, frame);
    if (pw_stream_queue_buffer(s.stream, buffer) < 0)
        return false;
    return pw_stream_trigger_process(s.stream) >= 0;
}

void TestProducer::resize(int width, int height)
{
    State& s = *m_state;
    Locked lock(s.loop);
    // The size is stored first, because enumFormat() reads it from the State to build the new
    // offer.
    s.width = width;
    s.height = height;
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[] = { s.enumFormat(builder) };
    pw_stream_update_params(s.stream, params, 1);
}

} // namespace tessil::test
