// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingWindow.h"

#include "platform/x11/XcbXkb.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

// Covers the screen with a focused X window and logs the keys, text and mouse buttons that reach
// it, with helpers to find the pointer, run a program and encode text. The constructor asks for
// keymap notifications, reads the keymap, maps the window and then focuses it, and each step
// relies on the ones before. After that, events are taken only inside waitUntil, which passes them
// to handle; between waits the logs do not grow. A keymap change only sets a flag, and the next
// key press reads the keymap again before it is decoded. environ is declared for runProgram, whose
// child inherits the environment.
extern char** environ;

namespace tessil {

namespace {

    // Lets the constructor set m_display in its initialiser list, with a failure leaving as an
    // exception.
    X11Display openOrThrow()
    {
        auto display = openX11Display();
        if (!display)
            throw std::runtime_error("the test's X client cannot connect: " + display.error());
        return std::move(*display);
    }

} // namespace

RecordingWindow::RecordingWindow()
    : m_display(openOrThrow())
{
    auto* connection = m_display.get();
    // A negative value from either call ends up as -1, so one check covers both.
    m_coreKeyboard = xtestKeyboardDevice(connection) < 0 ? -1 : xkb_x11_get_core_keyboard_device_id(connection);
    if (m_coreKeyboard < 0)
        throw std::runtime_error("the X server has no XKB extension");
    // All XKB events share this one event code; handle() tells them apart by their second byte,
    // which xcb's generic event calls pad0.
    m_xkbEventBase = xcb_get_extension_data(connection, &xcb_xkb_id)->first_event;
    xcb_xkb_select_events_details_t details {};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
        | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS
        | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_aux(connection, static_cast<xcb_xkb_device_spec_t>(m_coreKeyboard),
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0, 0, mapParts, mapParts, &details);
    m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    // Read after the notifications were asked for, so that a change in between marks the keymap
    // stale instead of going unnoticed.
    readKeymap();

    m_window = xcb_generate_id(connection);
    const std::uint32_t values[] = {
        1, // override-redirect: no window manager moves it or takes its focus
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
            | XCB_EVENT_MASK_STRUCTURE_NOTIFY,
    };
    const auto* screen = m_display.screen;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, screen->width_in_pixels,
        screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, m_window);
    xcb_flush(connection);
    // The server refuses the focus to a window that is not viewable, so the MapNotify has to come
    // first.
    if (!waitUntil([this] { return m_mapped; }))
        throw std::runtime_error("the test window was never mapped");
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
    // Waiting for a reply makes sure the server has handled the focus request before the
    // constructor returns.
    XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

RecordingWindow::~RecordingWindow()
{
    xcb_destroy_window(m_display.get(), m_window);
    xcb_flush(m_display.get());
}

// The state belongs to one keymap, so both are replaced together. The new state starts empty,
// which is enough because handle() sets modifiers and group from each key event.
void RecordingWindow::readKeymap()
{
    m_keymap.reset(
        xkb_x11_keymap_new_from_device(m_context.get(), m_display.get(), m_coreKeyboard, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!m_keymap)
        throw std::runtime_error("the test's X client cannot read the keymap");
    m_state.reset(xkb_state_new(m_keymap.get()));
    m_keymapStale = false;
}

// Handles what has arrived, then checks, then sleeps. Even a timeout of zero handles the queue and
// checks once, and after the deadline there is a last check.
bool RecordingWindow::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* connection = m_display.get();
    while (true) {
        // The queue is emptied before sleeping because poll() sees only the socket, not events xcb
        // has already read from it.
        while (auto* event = xcb_poll_for_event(connection)) {
            handle(event);
            std::free(event);
        }
        if (condition())
            return true;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection))
            return false;
        // Only traffic on this connection or the deadline ends the sleep, so a condition that
        // depends on something else may be noticed late.
        pollfd descriptor { xcb_get_file_descriptor(connection), POLLIN, 0 };
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

void RecordingWindow::handle(xcb_generic_event_t* event)
{
    // The top bit marks events sent by another client; without the mask those would match no case.
    const auto type = event->response_type & 0x7f;
    if (type == m_xkbEventBase) {
        // Read again before the next key, as toolkits do, rather than once per notification.
        if (event->pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY || event->pad0 == XCB_XKB_MAP_NOTIFY)
            m_keymapStale = true;
        return;
    }
    switch (type) {
    case XCB_MAP_NOTIFY:
        m_mapped = true;
        break;
    case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (m_keymapStale)
            readKeymap();
        // With XKB the core state carries the group in bits 13 and 14.
        xkb_state_update_mask(m_state.get(), key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
        // Modifiers and group come from the event itself: a state of 0x2001 is Shift (0x01) in
        // group 1 (0x2000 >> 13).
        const auto keysym = xkb_state_key_get_one_sym(m_state.get(), key->detail);
        m_keys.push_back({ key->detail, keysym, key->state });
        // Keys without a character, such as Shift or the arrows, give 0 and appear only in m_keys.
        // Control is not applied, so Ctrl+C adds a "c".
        if (auto scalar = xkb_keysym_to_utf32(keysym); scalar != 0)
            m_text.push_back(scalar);
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        // Press and release have the same layout; the event type tells which it was. The position
        // is relative to the root window.
        const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
        m_buttons.push_back({ button->detail, type == XCB_BUTTON_PRESS, button->root_x, button->root_y });
        break;
    }
    default:
        break;
    }
}

// Events not yet handled are not dropped: they enter the emptied logs at the next wait.
void RecordingWindow::clear()
{
    m_text.clear();
    m_keys.clear();
    m_buttons.clear();
}

std::pair<int, int> pointerPosition(xcb_connection_t* connection, xcb_window_t root)
{
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
    // No reply gives -1, -1, which lies outside the screen.
    if (!pointer)
        return { -1, -1 };
    return { pointer->root_x, pointer->root_y };
}

// Blocks until the program ends, without handling X events meanwhile. The first argument is the
// program, looked up in PATH, so the list must not be empty. The result is its exit status, or -1
// when it could not be started or waited for, or was ended by a signal.
int runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // argv points into the caller's strings, which outlive the call; posix_spawnp needs the
    // closing null pointer.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string toUtf8(const std::u32string& text)
{
    std::string utf8;
    for (char32_t c : text) {
        // The first byte tells the length and each further byte carries six bits: U+00E9 becomes
        // c3 a9, U+20AC e2 82 ac and U+1F600 f0 9f 98 80.
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xc0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xe0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            utf8 += static_cast<char>(0xf0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return utf8;
}

} // namespace tessil
