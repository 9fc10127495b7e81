// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"

#include <atomic>
#include <cstdint>

namespace tessil {

// A desktop that only counts the pointer events it is given, on a screen large enough never to clamp them.
class CountingEvents final : public EventService {
public:
    explicit CountingEvents(std::atomic<std::uint64_t>& moves)
        : m_moves(moves)
    { }
    std::optional<Point> cursorLocation() override { return Point { 100, 100 }; }
    std::vector<Rect> activeDisplays() override { return { Rect { 0, 0, 1 << 20, 1 << 20 } }; }
    double doubleClickInterval() override { return 0.5; }
    void moveTo(Point) override { ++m_moves; }
    void pressButton(MouseButton, bool) override { }
    void turnWheel(std::int32_t, std::int32_t) override { }
    void pressKey(std::uint32_t, ModifierSet) override { }
    void pressKeysym(std::uint32_t, ModifierSet) override { }
    void typeScalar(char32_t, ModifierSet) override { }
    std::string whyUnavailable() override { return {}; }

private:
    std::atomic<std::uint64_t>& m_moves;
};

class NoActions final : public DesktopActions {
public:
    void perform(SystemAction) override { }
    std::string whyUnavailable() override { return {}; }
};

} // namespace tessil
