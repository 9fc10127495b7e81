// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pw_thread_loop;

namespace tessil::test {

// A video source of the tests' own on the session's PipeWire daemon, as a compositor's screen cast is: a driving
// output stream of one fixed format and size, in shared memory, with header, damage and cursor metadata. Each
// paint sends one buffer and returns once it is queued.
class TestProducer {
public:
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Cursor {
        int x = 0;
        int y = 0;
        // A square of this colour (0xAARRGGBB, not premultiplied) and side, its hotspot at its centre; a side of 0
        // sends no image, only the position.
        std::uint32_t colour = 0xffff00ff;
        int side = 0;
    };
    struct Frame {
        // 0xXXRRGGBB of each pixel; absent: a buffer without a picture (a cursor-only update).
        std::function<std::uint32_t(int x, int y)> pixel;
        // Absent: the whole picture damaged; empty: nothing damaged.
        std::optional<std::vector<Rect>> damage;
        std::optional<Cursor> cursor;
        bool corrupted = false;

        static Frame picture(std::function<std::uint32_t(int x, int y)> pixel)
        {
            Frame frame;
            frame.pixel = std::move(pixel);
            return frame;
        }
        static Frame cursorOnly(Cursor cursor) { return Frame().with(cursor); }
        Frame with(Cursor at) const
        {
            Frame frame = *this;
            frame.cursor = at;
            return frame;
        }
        Frame damaged(std::vector<Rect> rects) const
        {
            Frame frame = *this;
            frame.damage = std::move(rects);
            return frame;
        }
        Frame markedCorrupted() const
        {
            Frame frame = *this;
            frame.corrupted = true;
            return frame;
        }
    };

    // format: a spa_video_format (BGRx unless a test wants another).
    TestProducer(int width, int height, std::uint32_t format);
    ~TestProducer();

    TestProducer(const TestProducer&) = delete;
    TestProducer& operator=(const TestProducer&) = delete;

    // The node id once the stream is on the daemon; 0 when it did not get there.
    std::uint32_t node() const;
    // Waits for a consumer to be linked and the stream to run; false when none came.
    bool waitStreaming();
    // Sends one buffer; false when the stream does not run or has no free buffer.
    bool paint(const Frame& frame);
    // Offers another size: the consumer renegotiates.
    void resize(int width, int height);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tessil::test
