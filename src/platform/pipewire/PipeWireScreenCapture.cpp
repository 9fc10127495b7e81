// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireScreenCapture.h"

#include "platform/pipewire/ScreenStreamParams.h"
#include "platform/report/Report.h"
#include "screen/ScreenPixels.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <tuple>

namespace tessil {

namespace {

    // Captures a screen from a PipeWire screen-cast stream into a picture of the caller's size,
    // with the cursor drawn in. open() gets a node and area from the source, connects, and
    // iterates the loop until the stream runs or ends. setOutputSize() must have sized the picture
    // before grab() can deliver one. Each grab() runs pending events, drains the queued buffers,
    // converts the newest if anything was damaged, and redraws the cursor. The event listeners
    // write only into Stream, which keeps the first reason for ending; grab() passes that on, and
    // the capture then stays ended.
    void initPipeWire()
    {
        static std::once_flag once;
        std::call_once(once, [] { pw_init(nullptr, nullptr); });
    }

} // namespace

// The connection, the stream, and what they said so far. Everything runs on the loop, which only the capture's
// thread iterates.
struct PipeWireScreenCapture::Stream {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    // PipeWire links these hooks into its own lists and is given the Stream's address as user
    // data, so a Stream must not move while its listeners are attached.
    spa_hook coreListener {};
    spa_hook registryListener {};
    spa_hook streamListener {};
    std::uint32_t node = 0;
    // Serves only to word the failure in open(): a node that was never listed is a different fault
    // from one that sent no format.
    bool nodeSeen = false;

    // Set by the first accepted format and never cleared; from then on width and height are fixed.
    bool haveFormat = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    // Follows the latest state event, so it turns false again when the stream pauses. That alone
    // does not end the capture.
    bool streaming = false;
    bool ended = false;
    std::string why;

    // Undoes open() in reverse: stream and registry belong to the core, the core to the context,
    // the context to the loop. Each may be null, as open() can return halfway. A loop that exists
    // has always been entered, so it is left before it is destroyed.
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

    // The first reason wins: a stream error followed by a disconnect still reads as the error. It
    // only records; the code that iterates the loop checks ended afterwards.
    void end(std::string reason)
    {
        if (ended)
            return;
        ended = true;
        why = std::move(reason);
    }

    // Accepts the agreed format or ends the capture, then answers with the buffer parameters. The
    // fields are written only after every check has passed, so a rejected format leaves the
    // earlier one in place.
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
        if (!takesScreenFormat(info.format)) {
            end("the stream's pixel format is not one the capture takes (BGRx, BGRA, RGBx or RGBA)");
            return;
        }
        const int newWidth = static_cast<int>(info.size.width);
        const int newHeight = static_cast<int>(info.size.height);
        // The first format passes, as haveFormat is still false. After 1920x1080, a 1280x720
        // format ends the capture, while 1920x1080 in another accepted pixel order goes on.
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

        // The parameters are built inside this array and params points into it, so they must be
        // handed over before the function returns.
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[screenBufferParamCount];
        screenBufferParams(builder, params);
        pw_stream_update_params(stream, params, screenBufferParamCount);
    }
};

PipeWireScreenCapture::PipeWireScreenCapture(PipeWireTargetSource source)
    : m_source(std::move(source))
{ }

// Defaulted here and not in the header, because destroying m_stream needs the complete Stream
// type.
PipeWireScreenCapture::~PipeWireScreenCapture() = default;

// Iterates the loop until done() holds (true) or the time is up (false). done() is asked before
// the first wait and after every round, so a condition already met costs no wait and one met in
// the last round still counts. The timeout covers all rounds together: of 5000 ms, an event after
// 1200 ms leaves 3800 ms.
template <class Done> bool PipeWireScreenCapture::runUntil(Done done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before the wait, since a negative timeout would let the loop wait without limit.
        if (left.count() <= 0)
            return false;
        pw_loop_iterate(m_stream->loop, static_cast<int>(left.count()));
    }
    return true;
}

// Handles what is already pending and never waits, as the timeout is 0. Events beyond the last
// round stay for the next call.
void PipeWireScreenCapture::dispatch()
{
    // Bounded, so that a flood of events cannot hold the capture's thread.
    for (int round = 0; round < 64 && pw_loop_iterate(m_stream->loop, 0) > 0; ++round) { }
}

// Returns once the stream runs, with the area and its scale. Each failure leaves its sentence in
// m_failure for the caller, and early returns need no cleanup: m_stream owns whatever was made so
// far.
Result<CaptureArea, CaptureFailure> PipeWireScreenCapture::open()
{
    auto target = m_source();
    if (!target) {
        m_failure = target.error();
        report::warning("Screen peek: no screen-cast stream: " + m_failure, reportScreen());
        return fail(CaptureFailure::failed);
    }
    // Also keeps the division by the area's width at the end of open() valid.
    if (target->area.width < 1 || target->area.height < 1) {
        m_failure = "the screen-cast stream shows an empty area";
        return fail(CaptureFailure::noDisplay);
    }
    m_area = target->area;

    initPipeWire();
    // Only the events used are set: the others stay null.
    static const pw_core_events coreEvents = [] {
        // A listener keeps the address of its event table, not a copy, so the tables are static
        // and shared by all captures. The data pointer tells the callbacks which Stream they
        // serve.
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
                  // The registry announces the objects that already exist as well as new ones, so
                  // a node that was there before the connection is seen too.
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
            // Must follow every state, not just the good one: open() waits on this flag.
            stream->streaming = state == PW_STREAM_STATE_STREAMING;
            if (state == PW_STREAM_STATE_ERROR)
                stream->end(std::string("the stream failed: ") + (error ? error : "no reason given"));
            else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
                stream->end("the stream was disconnected");
        };
        events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            // A null parameter means the format was cleared; the last accepted one is kept.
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
    // Makes the calling thread the loop's own until the Stream's destructor leaves it.
    pw_loop_enter(s.loop);
    s.context = pw_context_new(s.loop, nullptr, 0);
    if (!s.context) {
        m_failure = std::string("PipeWire: ") + std::strerror(errno);
        return fail(CaptureFailure::failed);
    }
    if (target->remote) {
        // The connection takes the descriptor it is given; the target keeps its own.
        const int fd = ::fcntl(target->remote.get(), F_DUPFD_CLOEXEC, 0);
        // On a failed duplicate the core stays null and errno still holds the reason, which the
        // check below reports.
        s.core = fd < 0 ? nullptr : pw_context_connect_fd(s.context, fd, nullptr, 0);
    } else {
        s.core = pw_context_connect(s.context, nullptr, 0);
    }
    if (!s.core) {
        m_failure = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
        report::warning("Screen peek: " + m_failure, reportScreen());
        return fail(CaptureFailure::failed);
    }
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    // Replies arrive only when the loop is iterated, so a listener added right after the request
    // misses nothing.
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

    // Holds the format offer, which must live until pw_stream_connect() has taken it.
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* format = screenFormats(builder);
    // MAP_BUFFERS gives shared-memory buffers the data pointer that takeBuffers() reads.
    // DONT_RECONNECT keeps the stream from moving to another source when its node goes away.
    // Without RT_PROCESS, the process event runs on this loop and not on a realtime thread.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    // Success only means that the request was made; whether the stream runs comes through the
    // events.
    if (const int res = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.node, flags, &format, 1); res < 0) {
        m_failure = std::string("cannot connect to the screen-cast stream: ") + spa_strerror(res);
        report::warning("Screen peek: " + m_failure, reportScreen());
        return fail(CaptureFailure::failed);
    }
    // Open once the stream runs: its format agreed and its buffers shared.
    const bool running = runUntil([&s] { return s.streaming || s.ended; }, startTimeoutMs);
    if (!running || s.ended) {
        const std::string takes = " (the capture takes BGRx, BGRA, RGBx or RGBA in shared memory)";
        // The missing node is checked first, as it explains whatever the stream said afterwards. A
        // rejected pixel format leaves haveFormat false, so its reason gets the list of accepted
        // formats added.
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
        report::warning("Screen peek: " + m_failure, reportScreen());
        return fail(CaptureFailure::failed);
    }
    // What the last events asked to send (the node's start among them) goes out now, not at the first grab.
    dispatch();
    // Stream pixels per unit of the area: a stream 2880 pixels wide on an area 1440 wide gives
    // 2.0.
    m_area.pointPixelScale = double(s.width) / m_area.width;
    return m_area;
}

// The size of the delivered picture, independent of the stream's own; grab() ends the capture if
// the width is still 0.
void PipeWireScreenCapture::setOutputSize(int width, int height)
{
    m_picture.resize(width, height);
}

// Gives a picture when something changed or evenIfUnchanged asks for one, and otherwise reports it
// unchanged. Only the first picture is waited for; later calls take what has already come.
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
                // takeBuffers() stands on the left so that it runs in every round; with changed
                // first, a true value would skip it. Buffers queued during open() are taken here
                // before any waiting.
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
    // Checked after the buffers, so an end noticed in this call goes before a picture taken in it.
    if (m_stream->ended)
        return end(m_stream->why);
    if (changed || evenIfUnchanged)
        return picture();
    Grab grab;
    grab.status = Grab::Status::unchanged;
    return grab;
}

// Drains the queue and returns whether the picture now looks different. Each dequeued buffer is
// queued back exactly once on every path, or the producer would run out of buffers.
bool PipeWireScreenCapture::takeBuffers()
{
    const Stream& s = *m_stream;
    // Bytes of pixels in a row, four per pixel: 7680 for a width of 1920. The bounds check counts
    // the last row by this and not by the stride, as a buffer may end without that row's padding:
    // 1080 rows at stride 7936 need 7936 * 1079 + 7680 = 8570624 bytes.
    const int minStride = s.width * 4;
    pw_buffer* newest = nullptr;
    bool damaged = false;
    bool cursorChanged = false;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream->stream)) {
        // Read before the picture is checked, since a buffer without one may still move the
        // cursor, and for every buffer, since the cursor's image may come in one that is then
        // passed over.
        cursorChanged = m_cursor.read(spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) || cursorChanged;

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
        // One valid region is enough, because the picture is converted whole; an invalid region
        // marks the end of the list.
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
        // Damage adds up over the drained buffers: if the first is damaged and the second is not,
        // the second is shown but still has to be converted. The first usable picture counts as
        // damaged whatever its list says.
        damaged = damaged || bufferDamaged || !m_havePicture;
        // Every buffer holds the whole picture: the newest is the one to show.
        if (newest)
            pw_stream_queue_buffer(m_stream->stream, newest);
        // Held back until the loop is over, so that the producer cannot write into it before it is
        // converted.
        newest = buffer;
    }
    if (newest) {
        if (damaged) {
            convert(newest);
            m_havePicture = true;
        }
        pw_stream_queue_buffer(m_stream->stream, newest);
    }
    // The conversion has overwritten the drawn cursor and what lay beneath it. Restoring the saved
    // pixels now would put old content into the new picture, so they are forgotten instead.
    if (damaged) {
        m_cursor.forgetDrawn();
        m_cursor.draw(m_picture, s.width, s.height);
    } else if (cursorChanged && m_havePicture) {
        // Over an unchanged picture the old cursor must be taken out first, or it would stay
        // behind as a trail.
        m_cursor.restore(m_picture);
        m_cursor.draw(m_picture, s.width, s.height);
    }
    // A cursor change before the first picture reports nothing yet; m_cursor remembers it and
    // draws it with that picture.
    return m_havePicture && (damaged || cursorChanged);
}

// Expects a buffer that passed the checks in takeBuffers(): the chunk is read without a null
// check, and the stride falls back to the same width * 4 the bounds were checked with.
void PipeWireScreenCapture::convert(const pw_buffer* buffer)
{
    const Stream& s = *m_stream;
    const spa_data& data = buffer->buffer->datas[0];
    convertScreen({ .data = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset,
                      .stride = data.chunk->stride > 0 ? data.chunk->stride : s.width * 4,
                      .width = s.width,
                      .height = s.height,
                      .redFirst = screenFormatRedFirst(s.format) },
        m_picture, m_scaled);
}

// The grab points at m_picture and owns no copy, so the next grab() may change what it shows.
ScreenCapture::Grab PipeWireScreenCapture::picture()
{
    Grab grab;
    grab.status = Grab::Status::picture;
    grab.picture = &m_picture;
    if (m_cursor.known()) {
        std::tie(grab.pointerX, grab.pointerY) = m_cursor.pointer(m_area, m_stream->width, m_stream->height);
    } else {
        // Without cursor metadata the pointer is put at the area's centre: x 1920 and width 1280
        // give 2560.
        grab.pointerX = m_area.x + m_area.width / 2;
        grab.pointerY = m_area.y + m_area.height / 2;
    }
    return grab;
}

// Only the first call stores and reports the reason. Later grabs come here again and get the same
// ended status without another warning.
ScreenCapture::Grab PipeWireScreenCapture::end(std::string why)
{
    if (!m_ended) {
        m_ended = true;
        m_failure = std::move(why);
        report::warning("Screen peek: the capture ended: " + m_failure, reportScreen());
    }
    Grab grab;
    grab.status = Grab::Status::ended;
    return grab;
}

} // namespace tessil
