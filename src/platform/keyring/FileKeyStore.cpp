// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/FileKeyStore.h"

#include "platform/desktop/UniqueFd.h"
#include "platform/desktop/XdgDirectories.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessil {

namespace {

    // The values are keys of a few dozen bytes; anything much larger is not one of ours.
    constexpr off_t maxValueSize = 64 * 1024;
    constexpr std::string_view groupPrefix = "group-";
    constexpr std::string_view tempPrefix = ".tmp-";

    using Fd = UniqueFd;

    std::string hexName(std::string_view text)
    {
        if (text.empty())
            return "-";
        static constexpr char digits[] = "0123456789abcdef";
        std::string name;
        name.reserve(text.size() * 2);
        for (unsigned char c : text) {
            name += digits[c >> 4];
            name += digits[c & 0xf];
        }
        return name;
    }

    std::optional<std::string> textOfName(std::string_view name)
    {
        if (name == "-")
            return std::string();
        if (name.empty() || name.size() % 2 != 0)
            return std::nullopt;
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        std::string text;
        for (std::size_t i = 0; i < name.size(); i += 2) {
            int high = nibble(name[i]), low = nibble(name[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            text += char(high << 4 | low);
        }
        return text;
    }

    std::optional<std::string> groupOf(std::optional<std::string_view> group)
    {
        if (!group || group->empty())
            return std::nullopt;
        return std::string(groupPrefix) + hexName(*group);
    }

    // Makes the missing folders of the path, as private ones; folders that exist are left as they are.
    void makeFolders(const std::string& path)
    {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
    }

    // A folder of the store that is about to be written: it must be this user's, and no one else may look in.
    bool makePrivate(const Fd& folder)
    {
        struct stat status { };
        if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid())
            return false;
        return (status.st_mode & 077) == 0 || ::fchmod(folder.get(), 0700) == 0;
    }

    Fd openFolder(const Fd& parent, const std::string& name, bool create)
    {
        bool created = false;
        if (create) {
            if (::mkdirat(parent.get(), name.c_str(), 0700) == 0)
                created = true;
            else if (errno != EEXIST)
                return {};
        }
        Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder || (create && !makePrivate(folder)))
            return {};
        // The new folder's entry in its parent must reach the disk before a value inside it counts as saved.
        if (created && ::fsync(parent.get()) != 0)
            return {};
        return folder;
    }

    bool writeAll(int fd, ByteView bytes)
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes = bytes.subspan(std::size_t(written));
        }
        return true;
    }

    std::optional<std::string> tempName()
    {
        std::uint8_t random[8];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return std::nullopt;
        return std::string(tempPrefix) + hexName(asText(random));
    }

    bool replaceFile(const Fd& folder, const std::string& name, ByteView value)
    {
        std::string temp;
        Fd file;
        for (int attempt = 0; attempt < 8 && !file; ++attempt) {
            auto candidate = tempName();
            if (!candidate)
                return false;
            temp = std::move(*candidate);
            file = Fd(::openat(
                folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
            if (!file && errno != EEXIST)
                return false;
        }
        if (!file)
            return false;
        if (!writeAll(file.get(), value) || ::fsync(file.get()) != 0 || !file.close()
            || ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
            ::unlinkat(folder.get(), temp.c_str(), 0);
            return false;
        }
        return ::fsync(folder.get()) == 0;
    }

    std::optional<Bytes> readFile(const Fd& folder, const std::string& name)
    {
        Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status { };
        if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxValueSize)
            return std::nullopt;
        Bytes value(std::size_t(status.st_size));
        std::size_t filled = 0;
        while (filled < value.size()) {
            ssize_t got = ::read(file.get(), value.data() + filled, value.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            filled += std::size_t(got);
        }
        value.resize(filled);
        return value;
    }

    // Entry names of a folder, sorted so that the order of work does not depend on the file system.
    std::vector<std::string> namesIn(const Fd& folder)
    {
        std::vector<std::string> names;
        int copy = ::dup(folder.get());
        if (copy < 0)
            return names;
        DIR* listing = ::fdopendir(copy);
        if (!listing) {
            ::close(copy);
            return names;
        }
        while (const dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(listing);
        std::sort(names.begin(), names.end());
        return names;
    }

} // namespace

std::string FileKeyStore::defaultRoot()
{
    return xdgDataHome() + "/tessil/keys";
}

FileKeyStore::FileKeyStore(std::string root)
    : m_root(std::move(root))
{ }

bool FileKeyStore::set(
    ByteView value, std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    if (value.size() > std::size_t(maxValueSize))
        return false;
    makeFolders(m_root);
    Fd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root || !makePrivate(root))
        return false;
    Fd folder = openFolder(root, hexName(service), true);
    if (auto groupName = groupOf(group); folder && groupName)
        folder = openFolder(folder, *groupName, true);
    return folder && replaceFile(folder, hexName(account), value);
}

std::optional<Bytes> FileKeyStore::get(
    std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Fd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return std::nullopt;
    Fd folder = openFolder(root, hexName(service), false);
    if (auto groupName = groupOf(group); folder && groupName)
        folder = openFolder(folder, *groupName, false);
    if (!folder)
        return std::nullopt;
    return readFile(folder, hexName(account));
}

void FileKeyStore::remove(std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Fd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return;
    Fd folder = openFolder(root, hexName(service), false);
    if (auto groupName = groupOf(group); folder && groupName)
        folder = openFolder(folder, *groupName, false);
    if (folder && ::unlinkat(folder.get(), hexName(account).c_str(), 0) == 0)
        ::fsync(folder.get());
}

void FileKeyStore::migrate(std::string_view service, std::string_view toGroup)
{
    Fd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return;
    Fd serviceFolder = openFolder(root, hexName(service), false);
    if (!serviceFolder)
        return;

    // Items without a group first, then those of each group; temporary files and strangers are passed over.
    std::vector<std::pair<std::string, std::string>> items; // group, account
    std::vector<std::string> groups;
    for (const std::string& name : namesIn(serviceFolder)) {
        if (name.starts_with(groupPrefix)) {
            if (auto group = textOfName(std::string_view(name).substr(groupPrefix.size())); group && !group->empty())
                groups.push_back(std::move(*group));
        } else if (auto account = textOfName(name)) {
            items.emplace_back(std::string(), std::move(*account));
        }
    }
    for (const std::string& group : groups) {
        Fd groupFolder = openFolder(serviceFolder, *groupOf(group), false);
        if (!groupFolder)
            continue;
        for (const std::string& name : namesIn(groupFolder)) {
            if (auto account = textOfName(name))
                items.emplace_back(group, std::move(*account));
        }
    }

    for (const auto& [group, account] : items) {
        if (group == toGroup || get(service, account, toGroup))
            continue;
        if (auto value = get(service, account, group))
            set(*value, service, account, toGroup);
    }
}

std::string FileKeyStore::description() const
{
    return "files in " + m_root;
}

} // namespace tessil
