// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// What is read of one desktop file's [Desktop Entry] group; values have their escapes undone.
struct DesktopEntry {
    std::string id; // the path below the applications folder with '/' turned into '-', e.g. "org.gnome.Maps.desktop"
    std::filesystem::path path;
    std::string type;
    std::string name; // the best Name[…] for the locale, else Name
    std::string icon; // a theme icon name or an absolute path
    std::string startupWMClass;
    bool noDisplay = false;
    bool hidden = false; // the user deleted it: it only hides entries of the same id further down

    bool operator==(const DesktopEntry&) const = default;
};

// The [Desktop Entry] group of a desktop file's text; nothing when the text has none. locale is a POSIX locale
// name such as "de_CH.UTF-8@euro", chosen among the localized Names as the desktop entry rules say.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale = {});

// A string value with \s \n \t \r \\ turned into what they stand for; other backslashes are kept.
std::string unescapeDesktopValue(std::string_view value);

// The locale that picks localized values: LC_ALL, else LC_MESSAGES, else LANG.
std::string messagesLocale();

// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications (/usr/local/share:/usr/share when unset).
std::vector<std::filesystem::path> applicationFolders();

// The installed desktop files of the given applications folders, earlier folders winning for the same id. The
// files are read once and again whenever one of the folders (or a folder below them) changes: its
// modification time moves, or it appears or goes away.
class DesktopEntries {
public:
    explicit DesktopEntries(
        std::vector<std::filesystem::path> folders = applicationFolders(), std::string locale = messagesLocale());

    // The entry with that desktop-file id; hidden entries are not found.
    std::optional<DesktopEntry> byID(std::string_view id);
    // The entry whose StartupWMClass, else whose file name without ".desktop", equals one of the window's
    // WM_CLASS names (instance or class), ignoring case.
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
    std::string m_locale;
    std::vector<FolderStamp> m_stamps;
    std::vector<DesktopEntry> m_entries; // sorted by id
    bool m_scanned = false;
    bool m_racy = false;
};

} // namespace tessil
