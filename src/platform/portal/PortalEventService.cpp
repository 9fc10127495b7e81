// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalEventService.h"

#include "input/PointerButtons.h"
#include "platform/portal/PortalSession.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyboard.h"
#include "platform/xkb/ModifierKeys.h"

#include <QStringList>

#include <linux/input-event-codes.h>

#include <algorithm>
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

    std::optional<int> evdevButton(PointerEvent type, int button)
    {
        constexpr int codes[] = { BTN_LEFT, BTN_RIGHT, BTN_MIDDLE }; // by MouseButton
        const auto pressed = mouseButton(type, button);
        return pressed ? std::optional(codes[static_cast<int>(*pressed)]) : std::nullopt;
    }

    // The user's layout: the seat's keymap when the compositor can be reached, else xkbcommon's default.
    XkbKeymapHandle userKeymap(xkb_context* context)
    {
        if (auto connection = WaylandConnection::open())
            return readUserKeymap(**connection, context);
        return XkbKeymapHandle(xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

} // namespace

PortalEventService::PortalEventService(
    std::shared_ptr<PortalSession> session, int scrollPixelsPerNotch, CommandKey command)
    : m_session(std::move(session))
    , m_pixelsPerNotch(std::max(1, scrollPixelsPerNotch))
    , m_command(command)
    , m_discreteWheel(discreteStepsWork())
{ }

PortalEventService::~PortalEventService()
{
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

void PortalEventService::postPointer(PointerEvent type, Point at, int button, std::int64_t)
{
    if (!running())
        return;
    moveTo(at);
    if (auto pressed = evdevButton(type, button)) {
        m_session->send("NotifyPointerButton", { *pressed, isPress(type) ? 1u : 0u });
        if (isPress(type))
            m_heldButtons.insert(*pressed);
        else
            m_heldButtons.erase(*pressed);
    }
}

void PortalEventService::postScroll(std::int32_t vertical, std::int32_t horizontal)
{
    if (!running())
        return;
    // Positive amounts scroll up and left; the portal's steps grow downwards and to the right. Pixels short of a
    // whole notch wait for the next scroll.
    const std::array<std::int32_t, 2> amounts { vertical, horizontal };
    const std::array<std::uint32_t, 2> axes { verticalAxis, horizontalAxis };
    for (std::size_t axis = 0; axis < amounts.size(); ++axis) {
        const auto total = std::int64_t(m_scrollRemainder[axis]) + amounts[axis];
        const auto notches = total / m_pixelsPerNotch;
        m_scrollRemainder[axis] = static_cast<std::int32_t>(total % m_pixelsPerNotch);
        if (notches == 0)
            continue;
        if (m_discreteWheel) {
            m_session->send("NotifyPointerAxisDiscrete", { axes[axis], static_cast<std::int32_t>(-notches) });
        } else {
            // As far as a wheel's notches go, in the units libinput gives a wheel. That portal also turns the
            // amount's sign, so it is given as the phone's: positive up and left.
            const double amount = static_cast<double>(notches) * axisPerNotch;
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
    const auto held = modifierKeysyms(modifiers, shift, m_command);
    for (auto keysym : held)
        sendKeysym(keysym, true);
    key(true);
    key(false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sendKeysym(*it, false);
}

void PortalEventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    if (code < evdevOffset || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeycode(code, down); });
}

void PortalEventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    if (keysym == XKB_KEY_NoSymbol || !running())
        return;
    pressWithModifiers(modifiers, false, [&](bool down) { sendKeysym(keysym, down); });
}

const std::unordered_map<char32_t, LevelKey>& PortalEventService::layoutKeys()
{
    if (!m_layoutKeys) {
        m_layoutKeys.emplace();
        XkbContextHandle context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (context) {
            if (auto keymap = userKeymap(context.get())) {
                // Scanned Shift level first, so a character both levels give is typed at the plain one.
                for (const auto& key : plainAndShiftLevels(keymap.get(), 0)) {
                    if (auto scalar = typedScalar(key.keysym))
                        (*m_layoutKeys)[*scalar] = key;
                }
            }
        }
    }
    return *m_layoutKeys;
}

void PortalEventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !running())
        return;
    const auto& keys = layoutKeys();
    const auto key = keys.find(scalar);
    if (key != keys.end()) {
        const auto code = key->second.code;
        pressWithModifiers(modifiers, key->second.shift, [&](bool down) { sendKeycode(code, down); });
        return;
    }
    // Controls typed as their keys (a newline as Return, a tab as Tab); any other character outside the layout
    // would be dropped by the desktop.
    if (scalar == U'\n' || scalar == U'\r')
        pressKeysym(XKB_KEY_Return, modifiers);
    else if (scalar == U'\t')
        pressKeysym(XKB_KEY_Tab, modifiers);
}

std::string PortalEventService::whyUnavailable()
{
    if (m_session->snapshot().state == PortalSession::State::noPortal)
        return m_session->whyNot();
    return "characters outside the keyboard layout (such as é on a US layout, or emoji) cannot be typed: the "
           "desktop portal types only the layout's keys and gives no clipboard to paste them through";
}

} // namespace tessil
