// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalEventService.h"

#include "platform/portal/PortalSession.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyboard.h"
#include "platform/xkb/EvdevButtons.h"
#include "platform/xkb/ModifierKeys.h"

#include <QString>
#include <QStringList>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessil {

namespace {

    // What toolkits use when the desktop's own setting cannot be read, which a portal does not give.
    constexpr double defaultDoubleClickSeconds = 0.4;
    // The offset between the keymap's key codes and the evdev codes the portal takes.
    constexpr std::uint32_t evdevOffset = 8;
    constexpr std::uint32_t verticalAxis = 0;
    constexpr std::uint32_t horizontalAxis = 1;
    // A wheel notch in the units of a pointer's axis events, as libinput reports a mouse wheel.
    constexpr double axisPerNotch = 15.0;

    // KDE Plasma's portal passes discrete steps on as a scroll by that many units, a sliver of a notch: there the
    // wheel goes as an amount instead.
    bool discreteStepsWork()
    {
        const auto desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(QLatin1Char(':'));
        return !desktops.contains(QStringLiteral("KDE"));
    }

} // namespace

PortalEventService::PortalEventService(std::shared_ptr<PortalSession> session, std::unique_ptr<PasteBoard> pasteBoard)
    : m_session(std::move(session))
    , m_discreteWheel(discreteStepsWork())
    , m_paste(std::move(pasteBoard),
          PasteTyping::controlVByKeysym([this](std::uint32_t keysym, bool down) { sendKeysym(keysym, down); }),
          [this] { return running(); })
{ }

PortalEventService::~PortalEventService()
{
    m_paste.pasteHeldBack();
    // Nothing stays pressed on the desktop once this service goes.
    for (int button : m_heldButtons)
        m_session->send("NotifyPointerButton", { button, 0u });
}

bool PortalEventService::running() const
{
    return m_session->snapshot().state == PortalSession::State::started;
}

std::optional<Point> PortalEventService::cursorLocation()
{
    return std::nullopt;
}

std::vector<Rect> PortalEventService::activeDisplays()
{
    const auto session = m_session->snapshot();
    if (!session.node || session.area.width <= 0 || session.area.height <= 0)
        return {};
    return { session.area };
}

double PortalEventService::doubleClickInterval()
{
    return defaultDoubleClickSeconds;
}

void PortalEventService::moveTo(Point at)
{
    m_paste.pasteHeldBack();
    if (!running())
        return;
    at = { std::round(at.x), std::round(at.y) };
    const auto session = m_session->snapshot();
    if (session.node && session.area.width > 0 && session.area.height > 0) {
        // Stream coordinates: from the top-left of the stream's monitor, kept on it.
        const double x = std::clamp(at.x - session.area.x, 0.0, session.area.width - 1);
        const double y = std::clamp(at.y - session.area.y, 0.0, session.area.height - 1);
        m_session->send("NotifyPointerMotionAbsolute", { *session.node, x, y });
        m_position = Point { x + session.area.x, y + session.area.y };
        return;
    }
    // Without a stream the pointer moves by the difference from where this service last put it; the first
    // motion only sets where that is.
    if (m_position && *m_position != at)
        m_session->send("NotifyPointerMotion", { at.x - m_position->x, at.y - m_position->y });
    m_position = at;
}

void PortalEventService::pressButton(MouseButton button, bool down)
{
    m_paste.pasteHeldBack();
    if (!running())
        return;
    const int code = int(evdevButton(button));
    m_session->send("NotifyPointerButton", { code, down ? 1u : 0u });
    if (down)
        m_heldButtons.insert(code);
    else
        m_heldButtons.erase(code);
}

void PortalEventService::turnWheel(std::int32_t vertical, std::int32_t horizontal)
{
    m_paste.pasteHeldBack();
    if (!running())
        return;
    // Positive amounts scroll up and left; the portal's steps grow downwards and to the right.
    const std::array<std::int32_t, 2> notches { vertical, horizontal };
    const std::array<std::uint32_t, 2> axes { verticalAxis, horizontalAxis };
    for (std::size_t axis = 0; axis < notches.size(); ++axis) {
        if (notches[axis] == 0)
            continue;
        if (m_discreteWheel) {
            m_session->send("NotifyPointerAxisDiscrete", { axes[axis], static_cast<std::int32_t>(-notches[axis]) });
        } else {
            // As far as a wheel's notches go, in the units libinput gives a wheel. That portal also turns the
            // amount's sign, so it is given as the phone's: positive up and left.
            const double amount = static_cast<double>(notches[axis]) * axisPerNotch;
            m_session->send("NotifyPointerAxis", { axis == 0 ? 0.0 : amount, axis == 0 ? amount : 0.0 },
                { { QStringLiteral("finish"), true } });
        }
    }
}

void PortalEventService::sendKeysym(std::uint32_t keysym, bool down)
{
    m_session->send("NotifyKeyboardKeysym", { static_cast<int>(keysym), down ? 1u : 0u });
}

void PortalEventService::sendKeycode(std::uint32_t code, bool down)
{
    m_session->send("NotifyKeyboardKeycode", { static_cast<int>(code - evdevOffset), down ? 1u : 0u });
}

void PortalEventService::pressWithModifiers(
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

void PortalEventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    m_paste.pasteHeldBack();
    if (code < evdevOffset || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeycode(code, down); });
}

void PortalEventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    m_paste.pasteHeldBack();
    if (keysym == XKB_KEY_NoSymbol || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeysym(keysym, down); });
}

const std::unordered_map<char32_t, LevelKey>& PortalEventService::layoutKeys()
{
    if (!m_layoutKeys)
        m_layoutKeys = userLayoutKeys();
    return *m_layoutKeys;
}

void PortalEventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !running())
        return;
    const auto& keys = layoutKeys();
    const auto key = keys.find(scalar);
    if (key != keys.end()) {
        m_paste.pasteHeldBack();
        const auto code = key->second.code;
        pressWithModifiers(modifiers, key->second.shift, [&](bool down) { sendKeycode(code, down); });
        return;
    }
    // Controls typed as their keys (a newline as Return, a tab as Tab); any other character outside the layout
    // would be dropped by the desktop, so it is pasted. A paste holds no modifiers: a shortcut of such a
    // character cannot be made.
    if (scalar == U'\n' || scalar == U'\r') {
        pressKeysym(XKB_KEY_Return, modifiers);
    } else if (scalar == U'\t') {
        pressKeysym(XKB_KEY_Tab, modifiers);
    } else {
        m_paste.holdBack(scalar, modifiers);
    }
}

std::string PortalEventService::whyUnavailable()
{
    if (const auto session = m_session->snapshot(); session.state == PortalSession::State::noPortal || session.hung)
        return m_session->whyNot();
    if (auto why = m_paste.whyUnavailable(); !why.empty())
        return "characters outside the keyboard layout (such as é on a US layout, or emoji) cannot be typed: the "
               "desktop portal types only the layout's keys, and they cannot be pasted: "
            + why;
    return {};
}

} // namespace tessil
