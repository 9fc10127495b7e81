// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screen/ScreenCapture.h"
#include "screen/VideoEncoder.h"

#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>

namespace tessil {

// A screen the test changes at will, and what the streamer's captures of it saw. Shared between the test and the
// captures, which run on the capture thread.
struct FakeScreen {
    mutable std::mutex mutex;
    std::optional<CaptureFailure> openFailure;
    CaptureArea area { 0, 0, 1920, 1080, 1 };
    // When still, a grab reports no change unless asked for a picture anyway.
    bool still = false;
    bool ended = false;
    double pointerX = 0;
    double pointerY = 0;
    int opened = 0;
    int grabs = 0;
    int pictures = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    // A change the capture tells of on changeDescriptor (an eventfd of the test's, or -1 for none); a still screen
    // shows it only to a grab that follows the capture's word of it.
    int changeDescriptor = -1;
    bool changePending = false;
    bool changeTold = false;
    // Grabs that came straight after the capture told of a change.
    int grabsOnChange = 0;

    // Closed once the last capture, and so the streamer watching it, is gone.
    ~FakeScreen()
    {
        if (changeDescriptor >= 0)
            close(changeDescriptor);
    }

    template <class F> auto with(F&& f)
    {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

// Each picture is a different uniform grey, so that frames tell which picture they came from.
class FakeScreenCapture final : public ScreenCapture {
public:
    explicit FakeScreenCapture(std::shared_ptr<FakeScreen> screen)
        : m_screen(std::move(screen))
    { }

    Result<CaptureArea, CaptureFailure> open() override
    {
        std::lock_guard lock(m_screen->mutex);
        ++m_screen->opened;
        if (m_screen->openFailure)
            return fail(*m_screen->openFailure);
        return m_screen->area;
    }

    void setOutputSize(int width, int height) override
    {
        std::lock_guard lock(m_screen->mutex);
        m_screen->outputWidth = width;
        m_screen->outputHeight = height;
        m_picture.resize(width, height);
    }

    Grab grab(bool evenIfUnchanged) override
    {
        std::lock_guard lock(m_screen->mutex);
        ++m_screen->grabs;
        if (m_screen->ended)
            return { .status = Grab::Status::ended };
        const bool told = std::exchange(m_screen->changeTold, false);
        if (told) {
            ++m_screen->grabsOnChange;
            m_screen->changePending = false;
        }
        if (m_screen->still && !evenIfUnchanged && !told)
            return { .status = Grab::Status::unchanged };
        const auto shade = static_cast<std::uint8_t>(++m_screen->pictures);
        std::fill(m_picture.y.begin(), m_picture.y.end(), shade);
        return { Grab::Status::picture, &m_picture, m_screen->pointerX, m_screen->pointerY };
    }

    int changeDescriptor() override { return m_screen->changeDescriptor; }

    bool changedSinceGrab() override
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = read(m_screen->changeDescriptor, &count, sizeof count);
        std::lock_guard lock(m_screen->mutex);
        m_screen->changeTold = m_screen->changePending;
        return m_screen->changeTold;
    }

private:
    std::shared_ptr<FakeScreen> m_screen;
    I420Picture m_picture;
};

// "Encodes" a picture as its first luma sample, so that a packet tells which picture it carries; a key frame has
// parameter sets of one byte.
class FakeVideoEncoder final : public VideoEncoder {
public:
    void encode(const I420Picture& picture, bool forceKey, const FrameHandler& onFrame) override
    {
        Frame frame;
        frame.isKey = forceKey;
        if (forceKey) {
            frame.sps = { 0x67 };
            frame.pps = { 0x68 };
        }
        frame.avcc = { 0, 0, 0, 1, picture.y.empty() ? std::uint8_t(0) : picture.y[0] };
        onFrame(std::move(frame));
    }
};

} // namespace tessil
