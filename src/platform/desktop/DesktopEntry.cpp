// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DesktopEntry.h"

#include "platform/desktop/XdgDirectories.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tessil {

namespace {

    bool equalsIgnoringCase(std::string_view a, std::string_view b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
    }

    struct GFreeDeleter {
        void operator()(void* memory) const { g_free(memory); }
    };
    using GlibText = std::unique_ptr<char, GFreeDeleter>;
    struct GStrvDeleter {
        void operator()(char** list) const { g_strfreev(list); }
    };
    using GlibList = std::unique_ptr<char*, GStrvDeleter>;
    struct GKeyFileDeleter {
        void operator()(GKeyFile* file) const { g_key_file_free(file); }
    };
    struct GObjectDeleter {
        void operator()(void* object) const { g_object_unref(object); }
    };

    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

    std::string stringOf(GKeyFile* file, const char* key)
    {
        GlibText value(g_key_file_get_string(file, group, key, nullptr));
        return value ? value.get() : std::string();
    }

    bool isTrue(GKeyFile* file, const char* key)
    {
        return g_key_file_get_boolean(file, group, key, nullptr);
    }

    bool listHas(GKeyFile* file, const char* key, const std::string& desktop)
    {
        GlibList list(g_key_file_get_string_list(file, group, key, nullptr, nullptr));
        for (char** item = list.get(); item && *item; ++item) {
            if (desktop == *item)
                return true;
        }
        return false;
    }

    // GLib's rule for a list of desktops: the first of them that either list names decides; none named, an
    // OnlyShowIn list hides the entry.
    bool shownIn(GKeyFile* file, const std::vector<std::string>& desktops)
    {
        for (const auto& desktop : desktops) {
            if (listHas(file, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN, desktop))
                return true;
            if (listHas(file, G_KEY_FILE_DESKTOP_KEY_NOT_SHOW_IN, desktop))
                return false;
        }
        return !g_key_file_has_key(file, group, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN, nullptr);
    }

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(
    std::string_view text, std::optional<std::string_view> locale, const std::vector<std::string>& desktops)
{
    std::unique_ptr<GKeyFile, GKeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
        return std::nullopt;
    if (GlibText start(g_key_file_get_start_group(file.get())); !start || std::string_view(start.get()) != group)
        return std::nullopt;

    DesktopEntry entry;
    entry.type = stringOf(file.get(), G_KEY_FILE_DESKTOP_KEY_TYPE);
    // "C" has no translations: the untranslated Name.
    const std::string chosen = locale ? (locale->empty() ? std::string("C") : std::string(*locale)) : std::string();
    GlibText name(g_key_file_get_locale_string(
        file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, locale ? chosen.c_str() : nullptr, nullptr));
    entry.name = name ? name.get() : std::string();
    entry.icon = stringOf(file.get(), G_KEY_FILE_DESKTOP_KEY_ICON);
    entry.startupWMClass = stringOf(file.get(), G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS);
    entry.noDisplay = isTrue(file.get(), G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY);
    // GIO takes only an application whose program is installed (TryExec, else Exec, found).
    std::unique_ptr<GDesktopAppInfo, GObjectDeleter> application(g_desktop_app_info_new_from_keyfile(file.get()));
    entry.hidden = isTrue(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN) || !application;
    entry.shownHere = shownIn(file.get(), desktops);
    return entry;
}

std::vector<std::string> currentDesktops()
{
    std::vector<std::string> desktops;
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view list = value ? value : "";
    while (!list.empty()) {
        auto colon = list.find(':');
        if (colon != 0)
            desktops.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view {} : list.substr(colon + 1);
    }
    return desktops;
}

std::vector<std::filesystem::path> applicationFolders()
{
    std::vector<std::filesystem::path> folders { std::filesystem::path(xdgDataHome()) / "applications" };
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        auto colon = list.find(':');
        std::string_view folder = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view {} : list.substr(colon + 1);
        // Relative entries are invalid and ignored.
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(std::filesystem::path(folder) / "applications");
    }
    return folders;
}

DesktopEntries::DesktopEntries(
    std::vector<std::filesystem::path> folders, std::optional<std::string> locale, std::vector<std::string> desktops)
    : m_folders(std::move(folders))
    , m_locale(std::move(locale))
    , m_desktops(std::move(desktops))
{ }

std::vector<DesktopEntries::FolderStamp> DesktopEntries::stamps() const
{
    std::vector<FolderStamp> result;
    auto stamp = [&](const std::filesystem::path& folder) {
        std::error_code error;
        auto modified = std::filesystem::last_write_time(folder, error);
        result.push_back({ folder, error ? std::nullopt : std::optional(modified) });
    };
    for (const auto& folder : m_folders)
        stamp(folder);
    // Folders below are found by the scan; a new one changes its parent's time.
    for (const auto& known : m_stamps) {
        if (std::find(m_folders.begin(), m_folders.end(), known.folder) == m_folders.end())
            stamp(known.folder);
    }
    return result;
}

void DesktopEntries::refreshIfChanged()
{
    if (m_scanned && !m_racy && stamps() == m_stamps)
        return;
    m_scanned = true;
    std::map<std::string, DesktopEntry, std::less<>> found;
    std::vector<std::filesystem::path> subfolders;
    for (const auto& folder : m_folders) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            folder, std::filesystem::directory_options::follow_directory_symlink, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const auto& item = *it;
            std::error_code ignored;
            if (item.is_directory(ignored)) {
                subfolders.push_back(item.path());
                continue;
            }
            if (item.path().extension() != ".desktop" || !item.is_regular_file(ignored))
                continue;
            std::string id = item.path().lexically_relative(folder).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (found.contains(id))
                continue;
            std::ifstream file(item.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            auto entry = parseDesktopEntry(
                text, m_locale ? std::optional<std::string_view>(*m_locale) : std::nullopt, m_desktops);
            // An unreadable or broken file still takes its id, as the file that is first by the order.
            if (!entry) {
                entry.emplace();
                entry->hidden = true;
            }
            entry->id = id;
            entry->path = item.path();
            found.emplace(std::move(id), std::move(*entry));
        }
    }
    m_entries.clear();
    for (auto& [id, entry] : found)
        m_entries.push_back(std::move(entry));
    m_stamps.clear();
    for (const auto& folder : subfolders)
        m_stamps.push_back({ folder, std::nullopt });
    m_stamps = stamps();
    // File times are coarse: a folder changed again within the same tick after this scan would look
    // unchanged, so a folder changed just now is read again on the next call.
    auto recently = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    m_racy = std::any_of(m_stamps.begin(), m_stamps.end(),
        [&](const FolderStamp& stamp) { return stamp.modified && *stamp.modified >= recently; });
}

std::optional<DesktopEntry> DesktopEntries::byID(std::string_view id)
{
    refreshIfChanged();
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), id,
        [](const DesktopEntry& entry, std::string_view key) { return entry.id < key; });
    if (found == m_entries.end() || found->id != id || found->hidden)
        return std::nullopt;
    return *found;
}

std::optional<DesktopEntry> DesktopEntries::byWindowClass(std::string_view instance, std::string_view windowClass)
{
    refreshIfChanged();
    auto matches = [&](std::string_view name) {
        return !name.empty() && (equalsIgnoringCase(name, instance) || equalsIgnoringCase(name, windowClass));
    };
    constexpr std::string_view suffix = ".desktop";
    for (bool shownHere : { true, false }) {
        for (const auto& entry : m_entries) {
            if (!entry.hidden && entry.shownHere == shownHere && matches(entry.startupWMClass))
                return entry;
        }
        for (const auto& entry : m_entries) {
            std::string_view stem = entry.id;
            stem.remove_suffix(suffix.size());
            if (!entry.hidden && entry.shownHere == shownHere && matches(stem))
                return entry;
        }
    }
    return std::nullopt;
}

std::vector<DesktopEntry> DesktopEntries::all()
{
    refreshIfChanged();
    std::vector<DesktopEntry> result;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(result),
        [](const DesktopEntry& entry) { return !entry.hidden; });
    return result;
}

} // namespace tessil
