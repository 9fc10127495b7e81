// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// What is read of one desktop file's [Desktop Entry] group, as GLib reads it for the desktop's own menus.
struct DesktopEntry {
    std::string id; // the path below the applications folder with '/' turned into '-', e.g. "org.gnome.Maps.desktop"
    std::filesystem::path path;
    std::string type;
    std::string name; // the best Name[…] for the locale, else Name
    std::string icon; // a theme icon name or an absolute path
    std::string startupWMClass;
    bool noDisplay = false;
    // The user deleted it, or its program (TryExec, else Exec) is not installed, or it is no application: it
    // only hides entries of the same id further down.
    bool hidden = false;
    bool shownHere = true; // OnlyShowIn and NotShowIn let the session's desktop show it

    bool operator==(const DesktopEntry&) const = default;
};

// The [Desktop Entry] group of a desktop file's text; nothing when the file does not begin with it or does not
// parse. locale is a POSIX locale name such as "de_CH.UTF-8@euro" that picks among the localized Names as the
// desktop entry rules say ("": none); absent, the user's languages do (LANGUAGE, then LC_ALL, LC_MESSAGES,
// LANG). desktops are the session's desktop names, most specific first, as XDG_CURRENT_DESKTOP lists them.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text,
    std::optional<std::string_view> locale = std::nullopt, const std::vector<std::string>& desktops = {});

// The names of XDG_CURRENT_DESKTOP, most specific first.
std::vector<std::string> currentDesktops();

// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications (/usr/local/share:/usr/share when unset).
std::vector<std::filesystem::path> applicationFolders();

// The installed desktop files of the given applications folders, earlier folders winning for the same id. The
// files are read once and again whenever one of the folders (or a folder below them) changes: its
// modification time moves, or it appears or goes away.
class DesktopEntries {
public:
    explicit DesktopEntries(std::vector<std::filesystem::path> folders = applicationFolders(),
        std::optional<std::string> locale = std::nullopt, std::vector<std::string> desktops = currentDesktops());

    // The entry with that desktop-file id; hidden entries are not found.
    std::optional<DesktopEntry> byID(std::string_view id);
    // The entry whose StartupWMClass, else whose file name without ".desktop", equals one of the window's
    // WM_CLASS names (instance or class), ignoring case; entries of other desktops (OnlyShowIn, NotShowIn) only
    // when none of this one's matches, since two desktops' settings programs may share a class.
    std::optional<DesktopEntry> byWindowClass(std::string_view instance, std::string_view windowClass);
    // Every entry that is not hidden, by id.
    std::vector<DesktopEntry> all();

private:
    struct FolderStamp {
        std::filesystem::path folder;
        std::optional<std::filesystem::file_time_type> modified;
        bool operator==(const FolderStamp&) const = default;
    };

    void refreshIfChanged();
    std::vector<FolderStamp> stamps() const;

    std::vector<std::filesystem::path> m_folders;
    std::optional<std::string> m_locale;
    std::vector<std::string> m_desktops;
    std::vector<FolderStamp> m_stamps;
    std::vector<DesktopEntry> m_entries; // sorted by id
    bool m_scanned = false;
    bool m_racy = false;
};

} // namespace tessil
