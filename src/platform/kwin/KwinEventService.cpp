// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kwin/KwinEventService.h"

#include "platform/wayland/WaylandKeyboard.h"
#include "platform/xkb/EvdevButtons.h"
#include "platform/xkb/ModifierKeys.h"

#include <wayland-client.h>
#include <wayland/fake-input-client.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessil {

namespace {

    // Keys came with version 4 (pointer_motion_absolute with 3); the requests used here are all there is to it.
    constexpr std::uint32_t fakeInputVersion = 4;
    // What toolkits use when the desktop's own setting cannot be read, which a Wayland client cannot.
    constexpr double defaultDoubleClickSeconds = 0.4;
    // KWin passes the amount on as a pointer's axis event, without discrete steps: a notch is what libinput reports
    // for one of a mouse wheel.
    constexpr double axisPerNotch = 15.0;
    // The offset between the keymap's key codes and the evdev codes that KWin's device takes.
    constexpr xkb_keycode_t evdevOffset = 8;
    constexpr const char* applicationName = "Tessil";
    constexpr const char* reason = "Input from a phone paired with this computer";
    constexpr const char* cannotPost = "input cannot be posted: ";

    org_kde_kwin_fake_input* bindFakeInput(WaylandConnection& connection)
    {
        return static_cast<org_kde_kwin_fake_input*>(
            connection.bindGlobal(&org_kde_kwin_fake_input_interface, fakeInputVersion));
    }

    std::string whyRefused(org_kde_kwin_fake_input* fakeInput)
    {
        if (!fakeInput)
            return std::string("KWin does not grant ") + kwinFakeInputProtocol
                + " to this program (its installed desktop file must name the program's full path in Exec and list "
                  "the protocol in X-KDE-Wayland-Interfaces)";
        if (const auto version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(fakeInput));
            version < fakeInputVersion)
            return std::string("KWin's ") + kwinFakeInputProtocol + " is version " + std::to_string(version)
                + ", which has no keys (they came with version " + std::to_string(fakeInputVersion) + ")";
        return {};
    }

    // The point itself when an output holds it, else the nearest point of the nearest output: KWin would put it
    // anywhere in the box of all outputs, which may be on none.
    std::optional<Point> onAnOutput(Point at, const std::vector<Rect>& outputs)
    {
        std::optional<Point> best;
        double bestDistance = 0;
        for (const auto& rect : outputs) {
            const Point candidate { std::clamp(at.x, rect.minX(), rect.maxX() - 1),
                std::clamp(at.y, rect.minY(), rect.maxY() - 1) };
            const double distance = std::hypot(candidate.x - at.x, candidate.y - at.y);
            if (!best || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        return best;
    }

} // namespace

std::string whyKwinRefusesFakeInput(WaylandConnection& connection)
{
    auto* fakeInput = bindFakeInput(connection);
    auto why = whyRefused(fakeInput);
    if (fakeInput)
        org_kde_kwin_fake_input_destroy(fakeInput);
    return why;
}

KwinEventService::KwinEventService(std::unique_ptr<PasteBoard> pasteBoard)
    : m_paste(
        std::move(pasteBoard), [this] { pressPaste(); }, [this] { return connected() && m_fakeInput; })
{
    connected();
}

KwinEventService::~KwinEventService()
{
    // What is held back goes while the device is there; the user's clipboard comes back as the paste's part goes.
    m_paste.pasteHeldBack();
    // Nothing stays pressed on the desktop once this service goes.
    if (m_fakeInput && !m_connection->broken()) {
        for (auto button : m_heldButtons)
            org_kde_kwin_fake_input_button(m_fakeInput, button, WL_POINTER_BUTTON_STATE_RELEASED);
        m_connection->roundtrip();
    }
    disconnect();
}

bool KwinEventService::connected()
{
    std::unique_ptr<WaylandConnection> connection;
    const auto state
        = WaylandConnection::reconnect(m_connection, connection, m_whyNot, cannotPost, [this] { disconnect(); });
    if (state != WaylandConnection::Reconnection::opened)
        return state == WaylandConnection::Reconnection::live;
    auto* fakeInput = bindFakeInput(*connection);
    if (auto why = whyRefused(fakeInput); !why.empty()) {
        if (fakeInput)
            org_kde_kwin_fake_input_destroy(fakeInput);
        m_whyNot = cannotPost + why;
        return false;
    }
    m_whyNot.clear();
    m_connection = std::move(connection);
    m_fakeInput = fakeInput;
    // The protocol asks for it before any event; KWin 5.27 and 6 grant it to whom they offered the global.
    org_kde_kwin_fake_input_authenticate(m_fakeInput, applicationName, reason);
    readLayout();
    m_connection->roundtrip();
    return true;
}

void KwinEventService::disconnect()
{
    if (m_fakeInput)
        org_kde_kwin_fake_input_destroy(m_fakeInput);
    m_fakeInput = nullptr;
    m_connection.reset();
    m_heldButtons.clear();
}

void KwinEventService::readLayout()
{
    m_keyBySym.clear();
    m_keyByScalar.clear();
    XkbContextHandle context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return;
    auto keymap = readUserKeymap(*m_connection, context.get());
    if (!keymap)
        return;
    // Scanned Shift level first, so the plain level wins where both give the same.
    for (const auto& key : plainAndShiftLevels(keymap.get(), 0)) {
        m_keyBySym[key.keysym] = key;
        if (auto scalar = typedScalar(key.keysym))
            m_keyByScalar[*scalar] = key;
    }
}

std::optional<Point> KwinEventService::cursorLocation()
{
    return m_position;
}

std::vector<Rect> KwinEventService::activeDisplays()
{
    if (!connected())
        return {};
    m_connection->dispatchPending();
    return m_connection->outputBounds();
}

double KwinEventService::doubleClickInterval()
{
    return defaultDoubleClickSeconds;
}

void KwinEventService::moveTo(Point at)
{
    m_paste.pasteHeldBack();
    if (!connected() || !m_fakeInput)
        return;
    m_connection->dispatchPending();
    const auto target = onAnOutput({ std::round(at.x), std::round(at.y) }, m_connection->outputBounds());
    if (!target)
        return;
    org_kde_kwin_fake_input_pointer_motion_absolute(
        m_fakeInput, wl_fixed_from_double(target->x), wl_fixed_from_double(target->y));
    m_position = target;
    m_connection->flush();
}

void KwinEventService::pressButton(MouseButton button, bool down)
{
    m_paste.pasteHeldBack();
    if (!connected() || !m_fakeInput)
        return;
    const auto code = evdevButton(button);
    org_kde_kwin_fake_input_button(
        m_fakeInput, code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    if (down)
        m_heldButtons.insert(code);
    else
        m_heldButtons.erase(code);
    m_connection->flush();
}

void KwinEventService::turnWheel(std::int32_t vertical, std::int32_t horizontal)
{
    m_paste.pasteHeldBack();
    if (!connected() || !m_fakeInput)
        return;
    // Positive amounts scroll up and left; Wayland's axes grow downwards and to the right.
    const std::array<std::int32_t, 2> notches { vertical, horizontal };
    const std::array<std::uint32_t, 2> axes { WL_POINTER_AXIS_VERTICAL_SCROLL, WL_POINTER_AXIS_HORIZONTAL_SCROLL };
    for (std::size_t axis = 0; axis < notches.size(); ++axis) {
        if (notches[axis] != 0)
            org_kde_kwin_fake_input_axis(
                m_fakeInput, axes[axis], wl_fixed_from_double(-double(notches[axis]) * axisPerNotch));
    }
    m_connection->flush();
}

void KwinEventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    m_paste.pasteHeldBack();
    if (code < evdevOffset || !connected() || !m_fakeInput)
        return;
    pressCode(code, false, modifiers);
    m_connection->flush();
}

// A keysym no key of the layout carries cannot be typed: KWin's device takes no keymap of its own.
void KwinEventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    m_paste.pasteHeldBack();
    if (keysym == XKB_KEY_NoSymbol || !connected() || !m_fakeInput)
        return;
    const auto key = m_keyBySym.find(keysym);
    if (key == m_keyBySym.end())
        return;
    pressCode(key->second.code, key->second.shift, modifiers);
    m_connection->flush();
}

void KwinEventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !connected() || !m_fakeInput)
        return;
    if (const auto key = m_keyByScalar.find(scalar); key != m_keyByScalar.end()) {
        m_paste.pasteHeldBack();
        pressCode(key->second.code, key->second.shift, modifiers);
        m_connection->flush();
        return;
    }
    // Controls typed as their keys (a newline as Return, a tab as Tab); any other character outside the layout is
    // pasted. A paste holds no modifiers: a shortcut of such a character cannot be made.
    if (scalar == U'\n' || scalar == U'\r')
        pressKeysym(XKB_KEY_Return, modifiers);
    else if (scalar == U'\t')
        pressKeysym(XKB_KEY_Tab, modifiers);
    else
        m_paste.holdBack(scalar, modifiers);
}

// The modifier keys go down before the key and up after it, in reverse order.
void KwinEventService::pressCode(xkb_keycode_t code, bool shift, ModifierSet modifiers)
{
    std::vector<xkb_keycode_t> held;
    for (auto keysym : modifierKeysyms(modifiers, shift)) {
        const auto key = m_keyBySym.find(keysym);
        if (key == m_keyBySym.end() || key->second.shift
            || std::find(held.begin(), held.end(), key->second.code) != held.end())
            continue;
        sendKey(key->second.code, true);
        held.push_back(key->second.code);
    }
    sendKey(code, true);
    sendKey(code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sendKey(*it, false);
}

void KwinEventService::sendKey(xkb_keycode_t code, bool down)
{
    org_kde_kwin_fake_input_keyboard_key(
        m_fakeInput, code - evdevOffset, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// Control-V. Where the layout has no v (a Cyrillic one), the key in v's place: applications match a shortcut there
// by the key when its letter is not Latin.
void KwinEventService::pressPaste()
{
    const auto v = m_keyBySym.find(XKB_KEY_v);
    const bool onLayout = v != m_keyBySym.end() && !v->second.shift;
    pressCode(onLayout ? v->second.code : KEY_V + evdevOffset, false, { ModifierKey::control });
    m_connection->flush();
}

std::string KwinEventService::whyUnavailable()
{
    connected();
    if (!m_whyNot.empty())
        return m_whyNot;
    if (const auto why = m_paste.whyUnavailable(); !why.empty())
        return "characters outside the keyboard layout (such as é on a US layout, or emoji) cannot be typed: KWin's "
               "fake input types only the layout's keys, and they cannot be pasted: "
            + why;
    return {};
}

} // namespace tessil
