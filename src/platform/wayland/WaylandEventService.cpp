// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandEventService.h"

#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/xkb/EvdevButtons.h"
#include "platform/xkb/ModifierKeys.h"

#include <wayland-client.h>
#include <wayland/virtual-keyboard-unstable-v1-client.h>
#include <wayland/wlr-output-power-management-unstable-v1-client.h>
#include <wayland/wlr-virtual-pointer-unstable-v1-client.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessil {

namespace {

    // What toolkits use when the desktop's own setting cannot be read, which a Wayland client cannot.
    constexpr double defaultDoubleClickSeconds = 0.4;
    // A wheel notch in the units of wl_pointer's axis events, as libinput reports a mouse wheel.
    constexpr double axisPerNotch = 15.0;
    // The offset between the keymap's key codes and the evdev codes that key events carry.
    constexpr xkb_keycode_t evdevOffset = 8;

    // Gives XKB_KEY_NoSymbol for a scalar that xkbcommon has no keysym for, which typeScalar takes
    // as nothing to type.
    xkb_keysym_t unicodeKeysym(char32_t scalar)
    {
        return xkb_utf32_to_keysym(scalar);
    }

    // The smallest rectangle holding every output.
    std::optional<Rect> layoutBox(const std::vector<Rect>& outputs)
    {
        if (outputs.empty())
            return std::nullopt;
        // Seeded from the first output, not from zero, since a layout need not start at the
        // origin. Outputs spanning x from -1920 to 0 and from 0 to 2560 give a box with x -1920
        // and width 4480.
        double minX = outputs.front().minX(), minY = outputs.front().minY();
        double maxX = outputs.front().maxX(), maxY = outputs.front().maxY();
        for (const auto& rect : outputs) {
            minX = std::min(minX, rect.minX());
            minY = std::min(minY, rect.minY());
            maxX = std::max(maxX, rect.maxX());
            maxY = std::max(maxY, rect.maxY());
        }
        return Rect { minX, minY, maxX - minX, maxY - minY };
    }

} // namespace

WaylandEventService::WaylandEventService()
{
    // The devices are made now: an application binds a seat's pointer or keyboard only once the seat has one, so
    // the events posted right after a device appears would reach nobody.
    connected();
}

WaylandEventService::~WaylandEventService()
{
    // Buttons still down are released so that the seat is not left with them pressed, and the
    // roundtrip lets the compositor handle the releases before disconnect() destroys the device. A
    // held button implies a live m_pointer: pressButton records one only after pointerReady(), and
    // disconnect() clears both.
    if (m_connection && !m_connection->broken()) {
        for (auto button : m_heldButtons)
            sendButton(button, false);
        m_connection->roundtrip();
    }
    disconnect();
}

// The gate that the posting methods pass through, by way of pointerReady() or keyboardReady().
// True means only that there is a connection, live or just opened; a device may still be absent,
// so those two check it as well. Only a newly opened connection goes on to make devices.
bool WaylandEventService::connected()
{
    std::unique_ptr<WaylandConnection> connection;
    const auto state = WaylandConnection::reconnect(m_connection, connection, m_whyNot, "", [this] { disconnect(); });
    if (state != WaylandConnection::Reconnection::opened)
        return state == WaylandConnection::Reconnection::live;
    m_connection = std::move(connection);
    const auto& globals = m_connection->globals();
    std::vector<std::string> missing;
    if (!globals.seat)
        missing.emplace_back("a seat (wl_seat)");
    if (!globals.virtualPointerManager)
        missing.emplace_back(std::string("virtual pointers (") + virtualPointerProtocol + ")");
    if (!globals.virtualKeyboardManager)
        missing.emplace_back(std::string("virtual keyboards (") + virtualKeyboardProtocol + ")");
    // Names everything missing in one sentence: three entries read "offers no A, no B and no C".
    // It stays empty when nothing is missing, which the keymap branch below relies on.
    m_whyNot.clear();
    for (std::size_t i = 0; i < missing.size(); ++i)
        m_whyNot += (i == 0                           ? "the Wayland compositor offers no "
                            : i + 1 == missing.size() ? " and no "
                                                      : ", no ")
            + missing[i];

    // Each device needs only the seat and its own manager, so a compositor lacking one of the two
    // protocols still gets the other device.
    if (globals.seat && globals.virtualPointerManager)
        m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.virtualPointerManager, globals.seat);
    if (globals.seat && globals.virtualKeyboardManager) {
        m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        // Read before the virtual keyboard exists: once that has its keymap, the seat would report
        // it, spare keys included, instead of the user's own.
        XkbKeymapHandle user = m_context ? readUserKeymap(*m_connection, m_context.get()) : nullptr;
        if (user)
            m_keymap = SpareKeymap::make(m_context.get(), user.get());
        if (m_keymap) {
            publishUserLayout(m_keymap->layoutText());
            // The state follows the layout without the spare bindings. Rebinding a spare key
            // therefore needs no new state, and pressing one changes no modifier in it.
            m_state.reset(xkb_state_new(m_keymap->layout()));
            m_keyboard
                = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.virtualKeyboardManager, globals.seat);
            // The protocol makes a key request sent before any keymap an error, so the keymap goes
            // up as soon as the keyboard is made.
            uploadKeymap();
        } else if (m_whyNot.empty()) {
            m_whyNot = "the keyboard layout cannot be read or has no key to spare";
        }
    }
    m_connection->roundtrip();
    return true;
}

// Destroys the objects made on the connection before the connection itself, as their proxies
// belong to it. Also run through the callback in connected(), so it must leave everything ready
// for a fresh start.
void WaylandEventService::disconnect()
{
    for (auto* power : m_poweredOff)
        zwlr_output_power_v1_destroy(power);
    m_poweredOff.clear();
    if (m_pointer)
        zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    m_pointer = nullptr;
    m_keyboard = nullptr;
    m_connection.reset();
    m_keymap.reset();
    m_state.reset();
    // Without this, a new virtual keyboard whose keymap text equals the old one would get no
    // upload.
    m_uploaded.clear();
    m_heldButtons.clear();
}

// Does nothing when the text is the one already sent, so callers may call it before every key. A
// failure returns before m_uploaded is set, so the next call tries again.
void WaylandEventService::uploadKeymap()
{
    if (!m_keyboard || !m_keymap || m_keymap->text() == m_uploaded)
        return;
    const auto& text = m_keymap->text();
    // The compositor maps the descriptor; the size counts the terminating NUL.
    const int fd = ::memfd_create("tessil-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return;
    const auto size = text.size() + 1;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0
        || ::pwrite(fd, text.c_str(), size, 0) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // Sent only after the text is written and sealed, so the size given here stays true while the
    // compositor maps it. libwayland duplicates the descriptor when it queues the request, so this
    // one can be closed at once.
    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    m_uploaded = text;
}

std::optional<Point> WaylandEventService::cursorLocation()
{
    // Empty until the first moveTo that posts a motion; then the rounded point, after any shift
    // onto an output.
    return m_position;
}

std::vector<Rect> WaylandEventService::activeDisplays()
{
    if (!connected())
        return {};
    m_connection->dispatchPending();
    return m_connection->outputBounds();
}

double WaylandEventService::doubleClickInterval()
{
    return defaultDoubleClickSeconds;
}

bool WaylandEventService::pointerReady()
{
    // connected() comes first because it may replace m_pointer, or clear it when the connection is
    // lost.
    return connected() && m_pointer;
}

bool WaylandEventService::keyboardReady()
{
    return connected() && m_keyboard && m_keymap;
}

void WaylandEventService::pressButton(MouseButton button, bool down)
{
    if (!pointerReady())
        return;
    wakeOutputs();
    const auto code = evdevButton(button);
    sendButton(code, down);
    // Remembered for the destructor. As a set, it holds a button pressed twice once.
    if (down)
        m_heldButtons.insert(code);
    else
        m_heldButtons.erase(code);
    m_connection->flush();
}

void WaylandEventService::turnWheel(std::int32_t vertical, std::int32_t horizontal)
{
    if (!pointerReady() || (vertical == 0 && horizontal == 0))
        return;
    wakeOutputs();
    // Positive amounts scroll up and left; the axes of Wayland grow downwards and to the right.
    const std::array<std::int32_t, 2> notches { vertical, horizontal };
    const std::array<std::uint32_t, 2> axes { WL_POINTER_AXIS_VERTICAL_SCROLL, WL_POINTER_AXIS_HORIZONTAL_SCROLL };
    zwlr_virtual_pointer_v1_axis_source(m_pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    for (std::size_t axis = 0; axis < notches.size(); ++axis) {
        if (notches[axis] == 0)
            continue;
        // Widened before the sign changes, as negating the lowest 32-bit value would overflow. A
        // vertical amount of 2 becomes -2 steps and an axis value of -30.
        const auto steps = -std::int64_t(notches[axis]);
        zwlr_virtual_pointer_v1_axis_discrete(m_pointer, now(), axes[axis],
            wl_fixed_from_double(double(steps) * axisPerNotch), static_cast<std::int32_t>(steps));
    }
    // One frame closes both axes, so a diagonal turn reaches the client as a single scroll.
    zwlr_virtual_pointer_v1_frame(m_pointer);
    m_connection->flush();
}

void WaylandEventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    // sendKey subtracts evdevOffset from an unsigned code, so a code below 8 would wrap to a huge
    // one. Code 38 is sent as 30.
    if (code < evdevOffset || !keyboardReady())
        return;
    pressCode(code, false, modifiers);
    m_connection->flush();
}

void WaylandEventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    if (keysym == 0 || !keyboardReady())
        return;
    // A key of the user's layout is preferred, as it needs no new keymap. Otherwise a spare key is
    // taken: one already bound to the keysym, or else the least recently used one, rebound.
    if (auto key = m_keymap->layoutKeyForKeysym(keysym)) {
        pressCode(key->code, key->shift, modifiers);
    } else {
        bool changed = false;
        const auto code = m_keymap->spareKeyFor(keysym, changed);
        // Must precede the press: the compositor has to hold the new binding before the key code
        // arrives, or the key would give its former symbol or none.
        uploadKeymap();
        pressCode(code, false, modifiers);
    }
    m_connection->flush();
}

void WaylandEventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    // Zero, values past the end of Unicode and the surrogate range are not characters to type;
    // they are dropped before a connection is tried.
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !keyboardReady())
        return;
    if (auto key = m_keymap->layoutKeyForScalar(scalar)) {
        pressCode(key->code, key->shift, modifiers);
    } else {
        const auto keysym = unicodeKeysym(scalar);
        if (keysym == XKB_KEY_NoSymbol)
            return;
        bool changed = false;
        const auto code = m_keymap->spareKeyFor(keysym, changed);
        uploadKeymap();
        pressCode(code, false, modifiers);
    }
    m_connection->flush();
}

std::string WaylandEventService::whyUnavailable()
{
    // Called for its effect on m_whyNot: a new connection rewrites the reason. The text can be
    // non-empty while one of the two devices works.
    connected();
    return m_whyNot;
}

std::vector<xkb_keycode_t> WaylandEventService::spareKeycodes() const
{
    return m_keymap ? m_keymap->spareCodes() : std::vector<xkb_keycode_t> {};
}

std::string WaylandEventService::uploadedKeymap() const
{
    return m_uploaded;
}

// The modifier keys go down before the key and up after it, in reverse order.
void WaylandEventService::pressCode(xkb_keycode_t code, bool shift, ModifierSet modifiers)
{
    wakeOutputs();
    const std::vector<xkb_keysym_t> modifierKeys = modifierKeysyms(modifiers, shift);

    std::vector<xkb_keycode_t> held;
    for (auto keysym : modifierKeys) {
        auto key = m_keymap->layoutKeyForKeysym(keysym);
        // A modifier is skipped if the layout has no key for it or has it only on the Shift level.
        // A key code already held is not pressed again, so each one is released exactly once.
        if (!key || key->shift || std::find(held.begin(), held.end(), key->code) != held.end())
            continue;
        sendKey(key->code, true);
        held.push_back(key->code);
    }
    sendKey(code, true);
    sendKey(code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sendKey(*it, false);
}

// A virtual keyboard's keys leave the seat's modifiers as they were: the state after each key is sent with it,
// as a physical keyboard's driver would.
void WaylandEventService::sendKey(xkb_keycode_t code, bool down)
{
    zwp_virtual_keyboard_v1_key(
        m_keyboard, now(), code - evdevOffset, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Modifiers are sent only if this key changed them or the effective layout, so a plain letter
    // sends none. As pressCode presses modifier keys first, their state is out before the main
    // key.
    const auto changed = xkb_state_update_key(m_state.get(), code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (changed
        & (XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LATCHED | XKB_STATE_MODS_LOCKED | XKB_STATE_LAYOUT_EFFECTIVE))
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state.get(), XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(m_state.get(), XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(m_state.get(), XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(m_state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
}

void WaylandEventService::sendButton(std::uint32_t button, bool down)
{
    zwlr_virtual_pointer_v1_button(
        m_pointer, now(), button, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    // The frame completes the button event. Flushing is left to the caller.
    zwlr_virtual_pointer_v1_frame(m_pointer);
}

// Absolute within the box that holds every output; a point off every output is brought onto the nearest one
// (the compositor would otherwise put it on the box's edge, which may be on no output at all).
void WaylandEventService::moveTo(Point at)
{
    if (!pointerReady())
        return;
    wakeOutputs();
    m_connection->dispatchPending();
    const auto outputs = m_connection->outputBounds();
    const auto box = layoutBox(outputs);
    if (!box)
        return;
    // Rounded before the test against the outputs, because the motion request carries whole
    // numbers.
    Point target { std::round(at.x), std::round(at.y) };
    if (std::none_of(outputs.begin(), outputs.end(), [&](const Rect& rect) { return rect.contains(target); })) {
        std::optional<Point> best;
        double bestDistance = 0;
        for (const auto& rect : outputs) {
            // The far edges are exclusive, hence the minus one. With a single 1920 by 1080 output
            // at the origin, (2500, 500) becomes (1919, 500), at distance 581. On a tie the output
            // listed first wins.
            const Point candidate { std::clamp(target.x, rect.minX(), rect.maxX() - 1),
                std::clamp(target.y, rect.minY(), rect.maxY() - 1) };
            const double distance = std::hypot(candidate.x - target.x, candidate.y - target.y);
            if (!best || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        // Always set here: layoutBox found at least one output, and the loop takes the first
        // candidate unconditionally.
        target = *best;
    }
    // The request takes unsigned coordinates counted from the box's corner, so the origin is
    // subtracted: with a box from x -1920 and 4480 wide, x 100 is sent as 2020 of 4480.
    zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), static_cast<std::uint32_t>(target.x - box->x),
        static_cast<std::uint32_t>(target.y - box->y), static_cast<std::uint32_t>(box->width),
        static_cast<std::uint32_t>(box->height));
    zwlr_virtual_pointer_v1_frame(m_pointer);
    m_position = target;
    publishPointer(target);
    m_connection->flush();
}

std::string WaylandEventService::turnOutputsOff()
{
    if (!connected())
        return "the display cannot be turned off: " + m_whyNot;
    auto* manager = m_connection->globals().outputPowerManager;
    if (!manager)
        return "the display cannot be turned off: the Wayland compositor does not offer "
               "zwlr_output_power_manager_v1";
    // Releases the power objects of an earlier call before new ones are requested for the same
    // outputs, so m_poweredOff never holds two sets.
    wakeOutputs();
    for (const auto& output : m_connection->outputs()) {
        auto* power = zwlr_output_power_manager_v1_get_output_power(manager, output->output);
        zwlr_output_power_v1_set_mode(power, ZWLR_OUTPUT_POWER_V1_MODE_OFF);
        // Kept alive so that wakeOutputs() can switch the same outputs on again.
        m_poweredOff.push_back(power);
    }
    m_connection->flush();
    return {};
}

void WaylandEventService::wakeOutputs()
{
    // Posting methods call this before their own events, so the usual case, with nothing turned
    // off, must cost nothing.
    if (m_poweredOff.empty())
        return;
    for (auto* power : m_poweredOff) {
        zwlr_output_power_v1_set_mode(power, ZWLR_OUTPUT_POWER_V1_MODE_ON);
        zwlr_output_power_v1_destroy(power);
    }
    m_poweredOff.clear();
    m_connection->flush();
}

std::uint32_t WaylandEventService::now() const
{
    // A steady clock keeps event times from going back when the wall clock is set. The cast keeps
    // the low 32 bits, so the value wraps after about 49.7 days.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace tessil
