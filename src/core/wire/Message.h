// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/wire/TextEnum.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The vocabulary the phone and this computer exchange once the handshake is done. The names of cases
// and fields are their names on the wire: renaming one changes the protocol.

namespace tessil {

// The DNS-SD type under which the listener is advertised.
inline constexpr std::string_view tessilServiceType = "_tessil._tcp";
// The only `version` a phone's hello may carry.
inline constexpr std::int64_t tessilProtocolVersion = 3;

enum class MouseButton {
    left,
    right,
    middle
};
enum class SpecialKey {
    returnKey,
    deleteKey,
    forwardDelete,
    tab,
    escape,
    space,
    left,
    right,
    up,
    down
};
enum class MediaKey {
    playPause,
    next,
    previous,
    volumeUp,
    volumeDown,
    mute
};
enum class Modifier {
    command,
    option,
    control,
    shift
};
// On the wire by the names of the phone's platform, in the table below.
enum class SystemAction {
    // Every window, as the desktop's overview shows them.
    overview,
    // The windows of the front application.
    applicationWindows,
    workspaceLeft,
    workspaceRight,
    lockScreen,
    sleepDisplay
};

template <> struct EnumTexts<MouseButton> {
    static constexpr std::array<std::string_view, 3> texts { "left", "right", "middle" };
};
template <> struct EnumTexts<SpecialKey> {
    // `deleteKey` travels as "delete", a word C++ keeps for itself.
    static constexpr std::array<std::string_view, 10> texts { "returnKey", "delete", "forwardDelete", "tab", "escape",
        "space", "left", "right", "up", "down" };
};
template <> struct EnumTexts<MediaKey> {
    static constexpr std::array<std::string_view, 6> texts { "playPause", "next", "previous", "volumeUp", "volumeDown",
        "mute" };
};
template <> struct EnumTexts<Modifier> {
    static constexpr std::array<std::string_view, 4> texts { "command", "option", "control", "shift" };
};
template <> struct EnumTexts<SystemAction> {
    static constexpr std::array<std::string_view, 6> texts { "missionControl", "appExpose", "spaceLeft", "spaceRight",
        "lockScreen", "sleepDisplay" };
};

// The key of a shortcut: a character typed as a key (the phone sends one, such as "c"), or a special key.
struct KeyStroke {
    std::variant<std::string, SpecialKey> value;

    static KeyStroke character(std::string text) { return { std::move(text) }; }
    static KeyStroke special(SpecialKey key) { return { key }; }
    const std::string* asCharacter() const { return std::get_if<std::string>(&value); }
    const SpecialKey* asSpecial() const { return std::get_if<SpecialKey>(&value); }

    bool operator==(const KeyStroke&) const = default;
};

struct AppInfo {
    std::string id; // the application's identifier
    std::string name;
    bool active = false; // the frontmost application

    bool operator==(const AppInfo&) const = default;
};

struct NowPlaying {
    std::string key; // identifies the track; its cover art carries the same key
    std::string app;
    std::string title;
    std::string artist;
    std::string album;
    bool playing = false;
    double position = 0; // seconds
    double duration = 0; // seconds

    bool operator==(const NowPlaying&) const = default;
};

// One record per message case. `name` is the case's name on the wire; `fields` visits each field with
// its wire name ("_0" for the one value of a single-value case).
namespace msg {

#define TESSIL_CASE(Type, wireName)                                                                                    \
    static constexpr std::string_view name = wireName;                                                                 \
    bool operator==(const Type&) const = default

    // Phone to computer.
    struct Ready {
        TESSIL_CASE(Ready, "ready");
        template <class S, class F> static void fields(S&, F&&) { }
    };
    struct Move {
        TESSIL_CASE(Move, "move");
        double dx = 0;
        double dy = 0;
        template <class S, class F> static void fields(S& s, F&& f) { f("dx", s.dx), f("dy", s.dy); }
    };
    struct Click {
        TESSIL_CASE(Click, "click");
        MouseButton button = MouseButton::left;
        std::int64_t count = 1; // the phone's count; this computer counts clicks itself
        template <class S, class F> static void fields(S& s, F&& f) { f("button", s.button), f("count", s.count); }
    };
    struct ButtonDown {
        TESSIL_CASE(ButtonDown, "buttonDown");
        MouseButton value = MouseButton::left;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct ButtonUp {
        TESSIL_CASE(ButtonUp, "buttonUp");
        MouseButton value = MouseButton::left;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Scroll {
        TESSIL_CASE(Scroll, "scroll");
        double dx = 0;
        double dy = 0;
        template <class S, class F> static void fields(S& s, F&& f) { f("dx", s.dx), f("dy", s.dy); }
    };
    struct Text {
        TESSIL_CASE(Text, "text");
        std::string value;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Key {
        TESSIL_CASE(Key, "key");
        SpecialKey value = SpecialKey::returnKey;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Media {
        TESSIL_CASE(Media, "media");
        MediaKey value = MediaKey::playPause;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Shortcut {
        TESSIL_CASE(Shortcut, "shortcut");
        KeyStroke key;
        std::vector<Modifier> mods;
        template <class S, class F> static void fields(S& s, F&& f) { f("key", s.key), f("mods", s.mods); }
    };
    struct Action {
        TESSIL_CASE(Action, "action");
        SystemAction value = SystemAction::overview;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Activate {
        TESSIL_CASE(Activate, "activate");
        std::string appID;
        template <class S, class F> static void fields(S& s, F&& f) { f("appID", s.appID); }
    };
    struct IconRequest {
        TESSIL_CASE(IconRequest, "iconRequest");
        std::string appID;
        template <class S, class F> static void fields(S& s, F&& f) { f("appID", s.appID); }
    };
    struct ClipboardSet {
        TESSIL_CASE(ClipboardSet, "clipboardSet");
        std::string text;
        bool paste = false;
        template <class S, class F> static void fields(S& s, F&& f) { f("text", s.text), f("paste", s.paste); }
    };
    struct ClipboardRequest {
        TESSIL_CASE(ClipboardRequest, "clipboardRequest");
        template <class S, class F> static void fields(S&, F&&) { }
    };
    struct NowPlayingWatch {
        TESSIL_CASE(NowPlayingWatch, "nowPlayingWatch");
        bool value = false;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Seek {
        TESSIL_CASE(Seek, "seek");
        double value = 0; // seconds
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Peek {
        TESSIL_CASE(Peek, "peek");
        bool on = false;
        std::int64_t maxWidth = 0;
        template <class S, class F> static void fields(S& s, F&& f) { f("on", s.on), f("maxWidth", s.maxWidth); }
    };
    struct PeekKeyframe {
        TESSIL_CASE(PeekKeyframe, "peekKeyframe");
        template <class S, class F> static void fields(S&, F&&) { }
    };

    // Computer to phone.
    struct PairingPending {
        TESSIL_CASE(PairingPending, "pairingPending");
        template <class S, class F> static void fields(S&, F&&) { }
    };
    struct Welcome {
        TESSIL_CASE(Welcome, "welcome");
        std::string macName;
        std::uint16_t udpPort = 0;
        std::uint32_t udpSID = 0;
        template <class S, class F> static void fields(S& s, F&& f)
        {
            f("macName", s.macName), f("udpPort", s.udpPort), f("udpSID", s.udpSID);
        }
    };
    struct Denied {
        TESSIL_CASE(Denied, "denied");
        std::string reason;
        template <class S, class F> static void fields(S& s, F&& f) { f("reason", s.reason); }
    };
    struct Status {
        TESSIL_CASE(Status, "status");
        bool accessibility = false;
        template <class S, class F> static void fields(S& s, F&& f) { f("accessibility", s.accessibility); }
    };
    struct Apps {
        TESSIL_CASE(Apps, "apps");
        std::vector<AppInfo> value;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Icon {
        TESSIL_CASE(Icon, "icon");
        std::string appID;
        Bytes png;
        template <class S, class F> static void fields(S& s, F&& f) { f("appID", s.appID), f("png", s.png); }
    };
    struct PeekError {
        TESSIL_CASE(PeekError, "peekError");
        std::string value;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct Clipboard {
        TESSIL_CASE(Clipboard, "clipboard");
        std::string value;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct NowPlaying {
        TESSIL_CASE(NowPlaying, "nowPlaying");
        std::optional<tessil::NowPlaying> value; // absent: nothing plays
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct NowPlayingArt {
        TESSIL_CASE(NowPlayingArt, "nowPlayingArt");
        std::string key;
        Bytes jpeg;
        template <class S, class F> static void fields(S& s, F&& f) { f("key", s.key), f("jpeg", s.jpeg); }
    };
    struct HostInfo {
        TESSIL_CASE(HostInfo, "hostInfo");
        std::string mac;
        std::vector<std::string> ipv4;
        template <class S, class F> static void fields(S& s, F&& f) { f("mac", s.mac), f("ipv4", s.ipv4); }
    };

#undef TESSIL_CASE

} // namespace msg

// The thirty cases, in their declaration order.
using Message = std::variant<msg::Ready, msg::Move, msg::Click, msg::ButtonDown, msg::ButtonUp, msg::Scroll, msg::Text,
    msg::Key, msg::Media, msg::Shortcut, msg::Action, msg::Activate, msg::IconRequest, msg::ClipboardSet,
    msg::ClipboardRequest, msg::NowPlayingWatch, msg::Seek, msg::Peek, msg::PeekKeyframe, msg::PairingPending,
    msg::Welcome, msg::Denied, msg::Status, msg::Apps, msg::Icon, msg::PeekError, msg::Clipboard, msg::NowPlaying,
    msg::NowPlayingArt, msg::HostInfo>;

inline std::string_view caseName(const Message& message)
{
    return std::visit([](const auto& record) { return record.name; }, message);
}

template <class T, class V> struct CaseIndex;
template <class T, class... Cases> struct CaseIndex<T, std::variant<Cases...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = { std::is_same_v<T, Cases>... };
        std::size_t index = 0;
        while (!matches[index])
            ++index;
        return index;
    }();
};

// The input cases: those that drive the pointer, the keyboard, media keys and system actions, which the input
// path carries out in order. This list is the only one.
template <class T>
constexpr bool isInputCase = std::is_same_v<
                                 T, msg::Move> || std::is_same_v<T, msg::Click> || std::is_same_v<T, msg::ButtonDown> || std::is_same_v<T, msg::ButtonUp> || std::is_same_v<T, msg::Scroll> || std::is_same_v<T, msg::Text> || std::is_same_v<T, msg::Key> || std::is_same_v<T, msg::Media> || std::is_same_v<T, msg::Shortcut> || std::is_same_v<T, msg::Action>;

// Whether the case travels from the phone to this computer: the cases up to `peekKeyframe`.
inline bool isFromPhone(const Message& message)
{
    return message.index() <= CaseIndex<msg::PeekKeyframe, Message>::value;
}

} // namespace tessil
