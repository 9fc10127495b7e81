// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mutter/MutterEventService.h"

#include "platform/mutter/MutterSession.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyboard.h"
#include "platform/xkb/EvdevButtons.h"
#include "platform/xkb/ModifierKeys.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessil {

namespace {

    // What toolkits use when the desktop's own setting cannot be read, which mutter's session does not give.
    constexpr double defaultDoubleClickSeconds = 0.4;
    // The offset between the keymap's key codes and the evdev codes mutter takes.
    constexpr std::uint32_t evdevOffset = 8;
    constexpr std::uint32_t verticalAxis = 0;
    constexpr std::uint32_t horizontalAxis = 1;

} // namespace

MutterEventService::MutterEventService(std::shared_ptr<MutterSession> session, std::unique_ptr<EventService> fallback,
    std::unique_ptr<PasteBoard> pasteBoard)
    : m_session(std::move(session))
    , m_fallback(std::move(fallback))
    , m_paste(std::move(pasteBoard),
          PasteTyping::controlVByKeysym([this](std::uint32_t keysym, bool down) { sendKeysym(keysym, down); }),
          [this] { return running(); })
{ }

MutterEventService::~MutterEventService()
{
    m_paste.pasteHeldBack();
    // Nothing stays pressed on the desktop once this service goes.
    for (int button : m_heldButtons)
        m_session->send("NotifyPointerButton", { button, false });
}

bool MutterEventService::fellBack() const
{
    const auto state = m_session->snapshot().state;
    return state == MutterSession::State::refused || state == MutterSession::State::skipped;
}

bool MutterEventService::running() const
{
    return m_session->snapshot().state == MutterSession::State::started;
}

std::optional<Point> MutterEventService::cursorLocation()
{
    if (fellBack())
        return m_fallback->cursorLocation();
    return std::nullopt;
}

std::vector<Rect> MutterEventService::activeDisplays()
{
    if (fellBack())
        return m_fallback->activeDisplays();
    const auto session = m_session->snapshot();
    if (session.stream.isEmpty() || session.area.width <= 0 || session.area.height <= 0)
        return {};
    return { session.area };
}

double MutterEventService::doubleClickInterval()
{
    if (fellBack())
        return m_fallback->doubleClickInterval();
    return defaultDoubleClickSeconds;
}

void MutterEventService::moveTo(Point at)
{
    if (fellBack())
        return m_fallback->moveTo(at);
    m_paste.pasteHeldBack();
    const auto session = m_session->snapshot();
    if (session.stream.isEmpty() || session.area.width <= 0 || session.area.height <= 0)
        return;
    // Stream coordinates: from the top-left of the stream's monitor, kept on it.
    const double x = std::clamp(std::round(at.x) - session.area.x, 0.0, session.area.width - 1);
    const double y = std::clamp(std::round(at.y) - session.area.y, 0.0, session.area.height - 1);
    m_session->send("NotifyPointerMotionAbsolute", { session.stream, x, y });
}

void MutterEventService::pressButton(MouseButton button, bool down)
{
    if (fellBack())
        return m_fallback->pressButton(button, down);
    m_paste.pasteHeldBack();
    if (!running())
        return;
    const int code = int(evdevButton(button));
    m_session->send("NotifyPointerButton", { code, down });
    if (down)
        m_heldButtons.insert(code);
    else
        m_heldButtons.erase(code);
}

void MutterEventService::turnWheel(std::int32_t vertical, std::int32_t horizontal)
{
    if (fellBack())
        return m_fallback->turnWheel(vertical, horizontal);
    m_paste.pasteHeldBack();
    if (!running())
        return;
    // Positive amounts scroll up and left; mutter's steps grow downwards and to the right.
    const std::array<std::int32_t, 2> notches { vertical, horizontal };
    const std::array<std::uint32_t, 2> axes { verticalAxis, horizontalAxis };
    for (std::size_t axis = 0; axis < notches.size(); ++axis) {
        if (notches[axis] != 0)
            m_session->send("NotifyPointerAxisDiscrete", { axes[axis], static_cast<std::int32_t>(-notches[axis]) });
    }
}

void MutterEventService::sendKeysym(std::uint32_t keysym, bool down)
{
    m_session->send("NotifyKeyboardKeysym", { keysym, down });
}

void MutterEventService::sendKeycode(std::uint32_t code, bool down)
{
    m_session->send("NotifyKeyboardKeycode", { code - evdevOffset, down });
}

void MutterEventService::pressWithModifiers(
    ModifierSet modifiers, bool shift, const std::function<void(bool down)>& key)
{
    const auto held = modifierKeysyms(modifiers, shift);
    for (auto keysym : held)
        sendKeysym(keysym, true);
    key(true);
    key(false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sendKeysym(*it, false);
}

void MutterEventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    if (fellBack())
        return m_fallback->pressKey(code, modifiers);
    m_paste.pasteHeldBack();
    if (code < evdevOffset || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeycode(code, down); });
}

void MutterEventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    if (fellBack())
        return m_fallback->pressKeysym(keysym, modifiers);
    m_paste.pasteHeldBack();
    if (keysym == XKB_KEY_NoSymbol || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeysym(keysym, down); });
}

const std::unordered_map<char32_t, LevelKey>& MutterEventService::layoutKeys()
{
    if (!m_layoutKeys)
        m_layoutKeys = userLayoutKeys();
    return *m_layoutKeys;
}

void MutterEventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    if (fellBack())
        return m_fallback->typeScalar(scalar, modifiers);
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !running())
        return;
    const auto& keys = layoutKeys();
    if (const auto key = keys.find(scalar); key != keys.end()) {
        m_paste.pasteHeldBack();
        const auto code = key->second.code;
        pressWithModifiers(modifiers, key->second.shift, [&](bool down) { sendKeycode(code, down); });
        return;
    }
    // Controls typed as their keys; any other character outside the layout is pasted.
    if (scalar == U'\n' || scalar == U'\r')
        pressKeysym(XKB_KEY_Return, modifiers);
    else if (scalar == U'\t')
        pressKeysym(XKB_KEY_Tab, modifiers);
    else
        m_paste.holdBack(scalar, modifiers);
}

std::string MutterEventService::whyUnavailable()
{
    if (fellBack())
        return m_fallback->whyUnavailable();
    if (auto why = m_paste.whyUnavailable(); !why.empty())
        return "characters outside the keyboard layout (such as é on a US layout, or emoji) cannot be typed: mutter's "
               "remote desktop types only the layout's keys, and they cannot be pasted: "
            + why;
    return {};
}

} // namespace tessil
