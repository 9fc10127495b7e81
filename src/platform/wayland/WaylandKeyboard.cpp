// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandKeyboard.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace tessil {

namespace {

    // The highest key code bound: evdev's keymaps name codes up to 708, most of them without symbols.
    constexpr xkb_keycode_t maxSpareKeycode = 767;

    struct FreeWithFree {
        void operator()(void* memory) const { std::free(memory); }
    };

    struct SeatKeymap {
        xkb_context* context = nullptr;
        XkbKeymapHandle keymap;
    };

    void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size)
    {
        auto* seat = static_cast<SeatKeymap*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                // The text ends with a NUL within size, which the compiler wants gone.
                const auto* text = static_cast<const char*>(mapped);
                const auto length = strnlen(text, size);
                seat->keymap.reset(xkb_keymap_new_from_buffer(
                    seat->context, text, length, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
                ::munmap(mapped, size);
            }
        }
        ::close(fd);
    }
    void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*)
    { }
    void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*)
    { }
    void keyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
    { }
    void keyboardModifiers(
        void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
    { }
    void keyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t)
    { }

    const wl_keyboard_listener keyboardListener {
        .keymap = keyboardKeymap,
        .enter = keyboardEnter,
        .leave = keyboardLeave,
        .key = keyboardKey,
        .modifiers = keyboardModifiers,
        .repeat_info = keyboardRepeat,
    };

    std::mutex publishedMutex;
    std::string published;

    std::string keymapText(xkb_keymap* keymap)
    {
        std::unique_ptr<char, FreeWithFree> text(xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1));
        return text ? std::string(text.get()) : std::string();
    }

    // Where the body of a section of the keymap text begins: after the brace that opens it.
    std::size_t sectionBody(const std::string& text, std::string_view section)
    {
        const auto at = text.find(section);
        if (at == std::string::npos)
            return std::string::npos;
        const auto brace = text.find('{', at);
        return brace == std::string::npos ? std::string::npos : brace + 1;
    }

} // namespace

XkbKeymapHandle readUserKeymap(WaylandConnection& connection, xkb_context* context)
{
    auto* seat = connection.globals().seat;
    if (seat && (connection.seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD)) {
        SeatKeymap seatKeymap { context, nullptr };
        wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard, &keyboardListener, &seatKeymap);
        connection.roundtrip();
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(keyboard);
        else
            wl_keyboard_destroy(keyboard);
        if (seatKeymap.keymap)
            return std::move(seatKeymap.keymap);
    }
    return XkbKeymapHandle(xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::unordered_map<char32_t, LevelKey> userLayoutKeys()
{
    std::unordered_map<char32_t, LevelKey> keys;
    XkbContextHandle context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return keys;
    XkbKeymapHandle keymap;
    if (auto connection = WaylandConnection::open())
        keymap = readUserKeymap(**connection, context.get());
    else
        keymap.reset(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return keys;
    // Scanned Shift level first, so a character both levels give is typed at the plain one.
    for (const auto& key : plainAndShiftLevels(keymap.get(), 0)) {
        if (auto scalar = typedScalar(key.keysym))
            keys[*scalar] = key;
    }
    return keys;
}

void publishUserLayout(const std::string& text)
{
    std::lock_guard lock(publishedMutex);
    published = text;
}

std::string publishedUserLayout()
{
    std::lock_guard lock(publishedMutex);
    return published;
}

std::optional<SpareKeymap> SpareKeymap::make(xkb_context* context, xkb_keymap* layout)
{
    SpareKeymap keymap;
    keymap.m_layoutText = keymapText(layout);
    if (keymap.m_layoutText.empty())
        return std::nullopt;
    // A copy of its own, compiled from the text that is uploaded, so the keys looked up are the keys sent.
    keymap.m_layout.reset(xkb_keymap_new_from_string(
        context, keymap.m_layoutText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap.m_layout)
        return std::nullopt;
    auto* compiled = keymap.m_layout.get();

    // Keys that carry nothing in any group, the lowest first: applications on Xwayland see keycodes 8 to 255
    // only, so those are used before the keymap's higher ones, which native applications read as well and which
    // make the pool large enough that a text seldom rebinds a key.
    const auto first = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(compiled));
    const auto last = std::min<xkb_keycode_t>(maxSpareKeycode, xkb_keymap_max_keycode(compiled));
    for (auto code = first; code <= last; ++code) {
        if (xkb_keymap_num_layouts_for_key(compiled, code) != 0)
            continue;
        Spare spare;
        spare.code = code;
        if (const char* name = xkb_keymap_key_get_name(compiled, code)) {
            spare.name = name;
            spare.named = true;
        } else {
            std::array<char, 8> made {};
            std::snprintf(made.data(), made.size(), "TS%02X", code);
            spare.name = made.data();
        }
        keymap.m_spares.push_back(spare);
    }
    if (keymap.m_spares.empty())
        return std::nullopt;

    const auto levels = plainAndShiftLevels(compiled, 0);
    if (levels.empty())
        return std::nullopt;
    for (const auto& level : levels) {
        // The plain pass comes second and overrides; within a pass the lowest keycode is kept.
        auto keep = [&](auto& map, auto key) {
            auto [it, inserted] = map.emplace(key, level);
            if (!inserted && it->second.shift && !level.shift)
                it->second = level;
        };
        keep(keymap.m_keyBySym, level.keysym);
        if (auto scalar = typedScalar(level.keysym))
            keep(keymap.m_keyByScalar, *scalar);
    }
    keymap.rebuildText();
    return keymap;
}

std::optional<LevelKey> SpareKeymap::layoutKeyForKeysym(xkb_keysym_t keysym) const
{
    if (auto key = m_keyBySym.find(keysym); key != m_keyBySym.end())
        return key->second;
    return std::nullopt;
}

std::optional<LevelKey> SpareKeymap::layoutKeyForScalar(char32_t scalar) const
{
    if (auto key = m_keyByScalar.find(scalar); key != m_keyByScalar.end())
        return key->second;
    return std::nullopt;
}

xkb_keycode_t SpareKeymap::spareKeyFor(xkb_keysym_t keysym, bool& changed)
{
    changed = false;
    auto spare = std::find_if(m_spares.begin(), m_spares.end(), [&](const Spare& s) { return s.keysym == keysym; });
    if (spare == m_spares.end()) {
        spare = std::min_element(
            m_spares.begin(), m_spares.end(), [](const Spare& a, const Spare& b) { return a.lastUse < b.lastUse; });
        spare->keysym = keysym;
        changed = true;
        rebuildText();
    }
    spare->lastUse = ++m_useCount;
    return spare->code;
}

std::vector<xkb_keycode_t> SpareKeymap::spareCodes() const
{
    std::vector<xkb_keycode_t> codes;
    for (const auto& spare : m_spares)
        codes.push_back(spare.code);
    return codes;
}

// The layout's text with the spare keys that it does not name given names, and the bound ones a single level
// each (so that Shift or Caps Lock held for a shortcut changes nothing).
void SpareKeymap::rebuildText()
{
    std::string names;
    std::string symbols;
    for (const auto& spare : m_spares) {
        if (!spare.named)
            names += "\n\t<" + spare.name + "> = " + std::to_string(spare.code) + ";";
        if (spare.keysym == 0)
            continue;
        std::array<char, 64> keysymName {};
        if (xkb_keysym_get_name(spare.keysym, keysymName.data(), keysymName.size()) <= 0)
            continue;
        symbols
            += "\n\tkey <" + spare.name + "> { type= \"ONE_LEVEL\", symbols[Group1]= [ " + keysymName.data() + " ] };";
    }
    m_text = m_layoutText;
    // The symbols come after the key codes, so inserting there first leaves the earlier position valid.
    if (const auto at = sectionBody(m_text, "xkb_symbols"); at != std::string::npos)
        m_text.insert(at, symbols);
    if (const auto at = sectionBody(m_text, "xkb_keycodes"); at != std::string::npos)
        m_text.insert(at, names);
}

} // namespace tessil
