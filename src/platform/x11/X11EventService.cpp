// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11EventService.h"

#include "platform/x11/XSettings.h"
#include "platform/xkb/ModifierKeys.h"

#include "platform/x11/XcbXkb.h"
#include <xcb/randr.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace tessil {

namespace {

    // Where the bindings of spare keycodes are noted, as (keycode, keysym) pairs, so that a later instance
    // removes those that one which did not exit cleanly left behind.
    constexpr std::string_view bindingsProperty = "_TESSIL_SPARE_KEYS";

    // The double-click time of X toolkits when no settings manager says otherwise.
    constexpr double defaultDoubleClickSeconds = 0.4;

    // An application reads the keymap again some time after a binding changes, and reads the keymap of that
    // moment: a key rebound before then types the new character in place of the old one. A spare key pressed
    // more recently than this is not rebound yet, so a burst of more distinct characters than there are spare
    // keys slows down rather than typing wrong ones. (The server takes a few milliseconds per binding, so a
    // cycle through the usual twenty-odd spare keys seldom waits at all.)
    constexpr auto spareReuseInterval = std::chrono::milliseconds(100);

    constexpr std::uint8_t buttonWheelUp = 4;
    constexpr std::uint8_t buttonWheelDown = 5;
    constexpr std::uint8_t buttonWheelLeft = 6;
    constexpr std::uint8_t buttonWheelRight = 7;

    std::int16_t toCoordinate(double value)
    {
        const auto rounded = std::lround(value);
        return static_cast<std::int16_t>(std::clamp<long>(
            rounded, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    }

    // X buttons: 1 left, 2 middle, 3 right.
    std::uint8_t xButton(MouseButton button)
    {
        switch (button) {
        case MouseButton::left:
            return 1;
        case MouseButton::middle:
            return 2;
        case MouseButton::right:
            return 3;
        }
        return 1;
    }

    // Scalars of Latin-1 are their own keysyms; all others have the Unicode keysym range.
    xcb_keysym_t unicodeKeysym(char32_t scalar)
    {
        if ((scalar >= 0x20 && scalar <= 0x7e) || (scalar >= 0xa0 && scalar <= 0xff))
            return scalar;
        return 0x1000000 + scalar;
    }

    // Those of a key that carries nothing, or exactly one keysym in one group and level.
    std::optional<xkb_keysym_t> onlyKeysym(xkb_keymap* keymap, xkb_keycode_t code)
    {
        const auto groups = xkb_keymap_num_layouts_for_key(keymap, code);
        if (groups == 0)
            return 0;
        xkb_keysym_t only = 0;
        for (xkb_layout_index_t group = 0; group < groups; ++group) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, group); ++level) {
                const xkb_keysym_t* syms = nullptr;
                const auto count = xkb_keymap_key_get_syms_by_level(keymap, code, group, level, &syms);
                for (int i = 0; i < count; ++i) {
                    if (syms[i] == XKB_KEY_NoSymbol)
                        continue;
                    if (only != 0 && syms[i] != only)
                        return std::nullopt;
                    only = syms[i];
                }
            }
        }
        return only;
    }

} // namespace

X11EventService::X11EventService()
{ }

X11EventService::~X11EventService()
{
    if (!m_display || m_display->broken())
        return;
    for (auto button : m_heldButtons)
        fakeButton(button, false);
    unbindAllSpareKeys();
    // Wait until the server has done it all: the connection closes next.
    XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(m_display->get(), xcb_get_input_focus(m_display->get()), nullptr));
}

bool X11EventService::connected()
{
    if (m_display && m_display->broken())
        disconnect();
    if (m_display)
        return true;
    auto display = openX11Display();
    if (!display) {
        m_whyNot = display.error();
        return false;
    }
    m_whyNot = whyNoXTest(display->get());
    if (!m_whyNot.empty())
        return false;
    m_display = std::move(*display);
    auto* connection = m_display->get();

    XcbReply<xcb_randr_query_version_reply_t>(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    m_device = xtestKeyboardDevice(connection);
    if (const auto* xkb = xcb_get_extension_data(connection, &xcb_xkb_id); xkb && xkb->present)
        m_xkbEventBase = xkb->first_event;
    m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    m_bindingsAtom = internAtom(connection, bindingsProperty);
    selectKeyboardEvents();
    m_keymapStale = true;
    refreshKeyboard();
    reconcileSpareKeys(true);
    flush();
    return true;
}

void X11EventService::disconnect()
{
    m_display.reset();
    m_keymap.reset();
    m_keyBySym.clear();
    m_keyByScalar.clear();
    m_spareKeys.clear();
    m_heldButtons.clear();
    m_device = -1;
    m_keymapStale = true;
}

void X11EventService::selectKeyboardEvents()
{
    if (m_device < 0)
        return;
    constexpr std::uint16_t events
        = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
        | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS
        | XCB_XKB_MAP_PART_KEY_BEHAVIORS | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details {};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_xkb_select_events_aux(
        m_display->get(), static_cast<xcb_xkb_device_spec_t>(m_device), events, 0, 0, mapParts, mapParts, &details);
}

void X11EventService::readPendingEvents()
{
    while (auto* raw = xcb_poll_for_event(m_display->get())) {
        XcbReply<xcb_generic_event_t> event(raw);
        if (m_xkbEventBase == 0 || (event->response_type & 0x7f) != m_xkbEventBase)
            continue;
        // All XKB events share one event code; the second byte tells them apart.
        switch (event->pad0) {
        case XCB_XKB_NEW_KEYBOARD_NOTIFY:
            m_keymapStale = true;
            break;
        case XCB_XKB_MAP_NOTIFY:
            if (!onlySpareKeysIn(event.get()))
                m_keymapStale = true;
            break;
        case XCB_XKB_STATE_NOTIFY: {
            const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event.get());
            if (state->group != m_group) {
                m_group = state->group;
                m_levelsStale = true;
            }
            break;
        }
        default:
            break;
        }
    }
}

// Whether a keymap change touched only spare keys, as the service's own bindings do: those it knows already.
bool X11EventService::onlySpareKeysIn(const void* mapNotify) const
{
    const auto* notify = static_cast<const xcb_xkb_map_notify_event_t*>(mapNotify);
    if (notify->changed & (XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_VIRTUAL_MODS))
        return false;
    const std::array<std::pair<std::uint16_t, std::pair<unsigned, unsigned>>, 6> ranges { {
        { XCB_XKB_MAP_PART_KEY_SYMS, { notify->firstKeySym, notify->nKeySyms } },
        { XCB_XKB_MAP_PART_KEY_ACTIONS, { notify->firstKeyAct, notify->nKeyActs } },
        { XCB_XKB_MAP_PART_KEY_BEHAVIORS, { notify->firstKeyBehavior, notify->nKeyBehavior } },
        { XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS, { notify->firstKeyExplicit, notify->nKeyExplicit } },
        { XCB_XKB_MAP_PART_MODIFIER_MAP, { notify->firstModMapKey, notify->nModMapKeys } },
        { XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP, { notify->firstVModMapKey, notify->nVModMapKeys } },
    } };
    for (const auto& [part, range] : ranges) {
        if (!(notify->changed & part))
            continue;
        for (unsigned code = range.first; code < range.first + range.second; ++code) {
            const bool spare = std::any_of(
                m_spareKeys.begin(), m_spareKeys.end(), [code](const SpareKey& key) { return key.code == code; });
            if (!spare)
                return false;
        }
    }
    return true;
}

void X11EventService::keymapChanged()
{
    m_keymapStale = true;
}

void X11EventService::refreshKeyboard()
{
    readPendingEvents();
    if (m_keymapStale) {
        m_keymapStale = false;
        m_levelsStale = true;
        auto layout = m_context ? readKeyboardLayout(m_display->get(), m_context.get(), m_device) : std::nullopt;
        if (layout) {
            m_keymap = std::move(layout->keymap);
            m_group = layout->group;
        } else {
            m_keymap.reset();
        }
        if (m_keymap)
            reconcileSpareKeys(false);
    }
    if (!m_levelsStale)
        return;
    m_levelsStale = false;
    m_keyBySym.clear();
    m_keyByScalar.clear();
    if (!m_keymap)
        return;
    for (const auto& level : plainAndShiftLevels(m_keymap.get(), m_group)) {
        const bool spare = std::any_of(
            m_spareKeys.begin(), m_spareKeys.end(), [&](const SpareKey& key) { return key.code == level.code; });
        if (spare)
            continue;
        // The plain pass comes second and overrides; within a pass the lowest keycode is kept, the main
        // keys coming before the extra ones that repeat them.
        auto keep = [&](auto& map, auto key) {
            auto [it, inserted] = map.emplace(key, level);
            if (!inserted && it->second.shift && !level.shift)
                it->second = level;
        };
        keep(m_keyBySym, level.keysym);
        if (auto scalar = typedScalar(level.keysym))
            keep(m_keyByScalar, *scalar);
    }
}

// Brings the pool in line with the keymap just read: keys without keysyms join it, a spare key still bound
// as the service left it stays bound, one that someone else has bound leaves the pool. The first time,
// bindings noted by an earlier instance are removed first.
void X11EventService::reconcileSpareKeys(bool firstTime)
{
    if (!m_keymap)
        return;
    auto* connection = m_display->get();
    if (firstTime && m_bindingsAtom != XCB_ATOM_NONE) {
        XcbReply<xcb_get_property_reply_t> noted(xcb_get_property_reply(connection,
            xcb_get_property(connection, true, m_display->root(), m_bindingsAtom, XCB_ATOM_CARDINAL, 0, 1024),
            nullptr));
        if (noted && noted->format == 32) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(noted.get()));
            const auto count = static_cast<std::size_t>(xcb_get_property_value_length(noted.get())) / 4;
            bool unbound = false;
            for (std::size_t i = 0; i + 1 < count; i += 2) {
                if (values[i] < 8 || values[i] > 255)
                    continue;
                const auto code = static_cast<xcb_keycode_t>(values[i]);
                if (onlyKeysym(m_keymap.get(), code) == values[i + 1]) {
                    bindKeycode(code, 0);
                    unbound = true;
                }
            }
            if (unbound) {
                auto layout = readKeyboardLayout(connection, m_context.get(), m_device);
                if (layout) {
                    m_keymap = std::move(layout->keymap);
                    m_group = layout->group;
                }
            }
        }
    }

    std::vector<SpareKey> pool;
    const auto first = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(m_keymap.get()));
    const auto last = std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(m_keymap.get()));
    for (auto code = first; code <= last; ++code) {
        const auto keysym = onlyKeysym(m_keymap.get(), code);
        if (!keysym)
            continue;
        auto known = std::find_if(
            m_spareKeys.begin(), m_spareKeys.end(), [code](const SpareKey& key) { return key.code == code; });
        if (*keysym == 0)
            pool.push_back(
                { static_cast<xcb_keycode_t>(code), 0, known != m_spareKeys.end() ? known->lastUse : 0, {} });
        else if (known != m_spareKeys.end() && known->keysym == *keysym)
            pool.push_back(*known);
    }
    m_spareKeys = std::move(pool);
    m_levelsStale = true;
}

void X11EventService::recordSpareBindings()
{
    if (m_bindingsAtom == XCB_ATOM_NONE)
        return;
    std::vector<std::uint32_t> values;
    for (const auto& key : m_spareKeys) {
        if (key.keysym != 0) {
            values.push_back(key.code);
            values.push_back(key.keysym);
        }
    }
    if (values.empty()) {
        xcb_delete_property(m_display->get(), m_display->root(), m_bindingsAtom);
        return;
    }
    xcb_change_property(m_display->get(), XCB_PROP_MODE_REPLACE, m_display->root(), m_bindingsAtom, XCB_ATOM_CARDINAL,
        32, static_cast<std::uint32_t>(values.size()), values.data());
}

void X11EventService::unbindAllSpareKeys()
{
    for (auto& key : m_spareKeys) {
        if (key.keysym != 0) {
            bindKeycode(key.code, 0);
            key.keysym = 0;
        }
    }
    recordSpareBindings();
    flush();
}

// The core request rather than XKB's SetMap: the server turns it into the same XKB change for the key on
// every device attached to the core keyboard, the XTEST one included, and XCB serialises it without the
// variable-length key-symbol records SetMap needs. The keysym goes on both levels so that the server gives
// the key a two-level type with one symbol: a single keysym with a case pair (é) would get the alphabetic
// type, and Shift or Caps Lock would type the other case.
void X11EventService::bindKeycode(xcb_keycode_t code, xcb_keysym_t keysym)
{
    const std::array<xcb_keysym_t, 2> keysyms { keysym, keysym };
    xcb_change_keyboard_mapping(m_display->get(), 1, code, static_cast<std::uint8_t>(keysyms.size()), keysyms.data());
}

std::optional<xcb_keycode_t> X11EventService::spareKeyFor(xcb_keysym_t keysym)
{
    if (m_spareKeys.empty())
        return std::nullopt;
    auto bound = std::find_if(
        m_spareKeys.begin(), m_spareKeys.end(), [keysym](const SpareKey& key) { return key.keysym == keysym; });
    if (bound == m_spareKeys.end()) {
        bound = std::min_element(m_spareKeys.begin(), m_spareKeys.end(),
            [](const SpareKey& a, const SpareKey& b) { return a.lastUse < b.lastUse; });
        const auto since = std::chrono::steady_clock::now() - bound->lastPress;
        if (bound->keysym != 0 && since < spareReuseInterval) {
            flush();
            std::this_thread::sleep_for(spareReuseInterval - since);
        }
        bindKeycode(bound->code, keysym);
        bound->keysym = keysym;
        recordSpareBindings();
    }
    bound->lastUse = ++m_useCount;
    bound->lastPress = std::chrono::steady_clock::now();
    return bound->code;
}

std::optional<Point> X11EventService::cursorLocation()
{
    if (!connected())
        return std::nullopt;
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_display->get(), xcb_query_pointer(m_display->get(), m_display->root()), nullptr));
    if (!pointer)
        return std::nullopt;
    return Point { static_cast<double>(pointer->root_x), static_cast<double>(pointer->root_y) };
}

std::vector<Rect> X11EventService::activeDisplays()
{
    if (!connected())
        return {};
    std::vector<Rect> displays;
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
        m_display->get(), xcb_randr_get_monitors(m_display->get(), m_display->root(), 1), nullptr));
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const auto* monitor = it.data;
            Rect bounds { double(monitor->x), double(monitor->y), double(monitor->width), double(monitor->height) };
            if (monitor->primary)
                displays.insert(displays.begin(), bounds);
            else
                displays.push_back(bounds);
        }
    }
    // Without RandR 1.5 the screen is one display.
    if (displays.empty()) {
        const auto* screen = m_display->screen;
        displays.push_back({ 0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels) });
    }
    return displays;
}

double X11EventService::doubleClickInterval()
{
    if (!connected())
        return defaultDoubleClickSeconds;
    const auto milliseconds = readXSettingsInteger(m_display->get(), m_display->screenNumber, "Net/DoubleClickTime");
    if (!milliseconds || *milliseconds <= 0)
        return defaultDoubleClickSeconds;
    return *milliseconds / 1000.0;
}

void X11EventService::moveTo(Point at)
{
    if (!connected())
        return;
    // detail 0: absolute coordinates on the given root window.
    xcb_test_fake_input(m_display->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_display->root(), toCoordinate(at.x),
        toCoordinate(at.y), 0);
    flush();
}

void X11EventService::pressButton(MouseButton button, bool down)
{
    if (!connected())
        return;
    const auto pressed = xButton(button);
    fakeButton(pressed, down);
    if (down)
        m_heldButtons.insert(pressed);
    else
        m_heldButtons.erase(pressed);
    flush();
}

void X11EventService::turnWheel(std::int32_t vertical, std::int32_t horizontal)
{
    if (!connected())
        return;
    const std::array<std::int32_t, 2> notches { vertical, horizontal };
    const std::array<std::pair<std::uint8_t, std::uint8_t>, 2> buttons { {
        { buttonWheelUp, buttonWheelDown },
        { buttonWheelLeft, buttonWheelRight },
    } };
    for (std::size_t axis = 0; axis < notches.size(); ++axis) {
        const auto wheel = notches[axis] > 0 ? buttons[axis].first : buttons[axis].second;
        for (auto i = std::abs(std::int64_t(notches[axis])); i > 0; --i) {
            fakeButton(wheel, true);
            fakeButton(wheel, false);
        }
    }
    flush();
}

void X11EventService::pressKey(std::uint32_t code, ModifierSet modifiers)
{
    if (code < 8 || code > 255 || !connected())
        return;
    refreshKeyboard();
    pressCode(static_cast<xcb_keycode_t>(code), false, modifiers);
    flush();
}

void X11EventService::pressKeysym(std::uint32_t keysym, ModifierSet modifiers)
{
    if (keysym == 0 || !connected())
        return;
    refreshKeyboard();
    if (auto key = m_keyBySym.find(keysym); key != m_keyBySym.end())
        pressCode(static_cast<xcb_keycode_t>(key->second.code), key->second.shift, modifiers);
    else if (auto spare = spareKeyFor(keysym))
        pressCode(*spare, false, modifiers);
    flush();
}

void X11EventService::typeScalar(char32_t scalar, ModifierSet modifiers)
{
    if (scalar == 0 || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff) || !connected())
        return;
    refreshKeyboard();
    if (auto key = m_keyByScalar.find(scalar); key != m_keyByScalar.end())
        pressCode(static_cast<xcb_keycode_t>(key->second.code), key->second.shift, modifiers);
    else if (auto spare = spareKeyFor(unicodeKeysym(scalar)))
        pressCode(*spare, false, modifiers);
    flush();
}

std::string X11EventService::whyUnavailable()
{
    connected();
    return m_whyNot;
}

std::vector<xcb_keycode_t> X11EventService::spareKeycodes() const
{
    std::vector<xcb_keycode_t> codes;
    for (const auto& key : m_spareKeys)
        codes.push_back(key.code);
    return codes;
}

// The modifier keys go down before the key and up after it, in reverse order.
void X11EventService::pressCode(xcb_keycode_t code, bool shift, ModifierSet modifiers)
{
    const std::vector<xkb_keysym_t> modifierKeys = modifierKeysyms(modifiers, shift);

    std::vector<xcb_keycode_t> held;
    for (auto keysym : modifierKeys) {
        auto key = m_keyBySym.find(keysym);
        if (key == m_keyBySym.end() || key->second.shift)
            continue;
        const auto modifierCode = static_cast<xcb_keycode_t>(key->second.code);
        if (std::find(held.begin(), held.end(), modifierCode) != held.end())
            continue;
        fakeKey(modifierCode, true);
        held.push_back(modifierCode);
    }
    fakeKey(code, true);
    fakeKey(code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        fakeKey(*it, false);
}

void X11EventService::fakeKey(xcb_keycode_t code, bool down)
{
    xcb_test_fake_input(
        m_display->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

void X11EventService::fakeButton(std::uint8_t button, bool down)
{
    xcb_test_fake_input(m_display->get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
        XCB_WINDOW_NONE, 0, 0, 0);
}

void X11EventService::flush()
{
    if (m_display)
        xcb_flush(m_display->get());
}

} // namespace tessil
