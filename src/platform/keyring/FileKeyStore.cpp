// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/FileKeyStore.h"

#include "platform/desktop/UniqueFd.h"
#include "platform/desktop/XdgDirectories.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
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
    constexpr std::string_view hashedPrefix = "sha256-";

    using Fd = UniqueFd;

    std::string hexOf(std::string_view text)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(text.size() * 2);
        for (unsigned char c : text) {
            hex += digits[c >> 4];
            hex += digits[c & 0xf];
        }
        return hex;
    }

    // The name of a text in a folder: its hex while that fits in room characters, else its digest's.
    std::string hexName(std::string_view text, std::size_t room = NAME_MAX)
    {
        if (text.empty())
            return "-";
        if (text.size() * 2 <= room)
            return hexOf(text);
        std::array<std::uint8_t, 32> digest {};
        unsigned int size = 0;
        if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1
            || size != digest.size())
            std::abort();
        return std::string(hashedPrefix) + hexOf(asText(digest));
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
        return std::string(groupPrefix) + hexName(*group, NAME_MAX - groupPrefix.size());
    }

    // Whether the name is one that hexName gives.
    bool isItemName(std::string_view name)
    {
        if (name.starts_with(hashedPrefix)) {
            auto digest = textOfName(name.substr(hashedPrefix.size()));
            return digest && digest->size() == 32;
        }
        return textOfName(name).has_value();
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
        // The copy shares the folder's read position, which an earlier listing left at the end.
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(listing);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The folder of the service's items in the group; made, when create is set, as private folders.
    Fd itemFolder(const std::string& root, std::string_view service, std::optional<std::string_view> group, bool create)
    {
        if (create)
            makeFolders(root);
        Fd rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFolder || (create && !makePrivate(rootFolder)))
            return {};
        Fd folder = openFolder(rootFolder, hexName(service), create);
        if (auto groupName = groupOf(group); folder && groupName)
            folder = openFolder(folder, *groupName, create);
        return folder;
    }

    // Removes the temporary files of one folder.
    void removeTemporaries(const Fd& folder)
    {
        bool removed = false;
        for (const std::string& name : namesIn(folder)) {
            if (name.starts_with(tempPrefix))
                removed |= ::unlinkat(folder.get(), name.c_str(), 0) == 0;
        }
        if (removed)
            ::fsync(folder.get());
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
    Fd folder = itemFolder(m_root, service, group, true);
    return folder && replaceFile(folder, hexName(account), value);
}

std::optional<Bytes> FileKeyStore::get(
    std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Fd folder = itemFolder(m_root, service, group, false);
    if (!folder)
        return std::nullopt;
    return readFile(folder, hexName(account));
}

void FileKeyStore::remove(std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Fd folder = itemFolder(m_root, service, group, false);
    if (folder && ::unlinkat(folder.get(), hexName(account).c_str(), 0) == 0)
        ::fsync(folder.get());
}

void FileKeyStore::migrate(std::string_view service, std::string_view toGroup)
{
    Fd serviceFolder = itemFolder(m_root, service, std::nullopt, false);
    if (!serviceFolder)
        return;
    const std::optional<std::string> target = groupOf(toGroup);

    // Items without a group first, then those of each group; temporary files and strangers are passed over. An
    // item's file name stands for its account whichever form it has, so items are copied by name.
    std::vector<Fd> groups;
    for (const std::string& name : namesIn(serviceFolder)) {
        const std::string_view rest = std::string_view(name).substr(std::min(name.size(), groupPrefix.size()));
        if (name.starts_with(groupPrefix) && name != target && rest != "-" && isItemName(rest)) {
            if (Fd groupFolder = openFolder(serviceFolder, name, false))
                groups.push_back(std::move(groupFolder));
        }
    }
    std::vector<const Fd*> sources;
    if (target)
        sources.push_back(&serviceFolder);
    for (const Fd& groupFolder : groups)
        sources.push_back(&groupFolder);

    Fd targetFolder;
    for (const Fd* source : sources) {
        for (const std::string& name : namesIn(*source)) {
            if (!isItemName(name))
                continue;
            if (!targetFolder)
                targetFolder = itemFolder(m_root, service, toGroup, true);
            if (!targetFolder)
                return;
            if (readFile(targetFolder, name))
                continue;
            if (auto value = readFile(*source, name))
                replaceFile(targetFolder, name, *value);
        }
    }
}

std::optional<std::vector<std::string>> FileKeyStore::keepOnly(
    std::string_view service, const std::vector<std::string>& keep)
{
    Fd folder = itemFolder(m_root, service, std::nullopt, false);
    if (!folder) {
        // No folder yet is no key yet; one that cannot be opened is a store that cannot be read.
        if (errno == ENOENT)
            return std::vector<std::string>();
        return std::nullopt;
    }
    std::map<std::string, std::string> kept; // file name to account
    for (const std::string& account : keep)
        kept.emplace(hexName(account), account);
    std::vector<std::string> present;
    bool removed = false;
    for (const std::string& name : namesIn(folder)) {
        if (!isItemName(name))
            continue;
        if (auto account = kept.find(name); account != kept.end())
            present.push_back(account->second);
        else
            removed |= ::unlinkat(folder.get(), name.c_str(), 0) == 0;
    }
    if (removed)
        ::fsync(folder.get());
    return present;
}

void FileKeyStore::tidy(std::string_view service)
{
    Fd serviceFolder = itemFolder(m_root, service, std::nullopt, false);
    if (!serviceFolder)
        return;
    removeTemporaries(serviceFolder);
    for (const std::string& name : namesIn(serviceFolder)) {
        if (!name.starts_with(groupPrefix))
            continue;
        if (Fd groupFolder = openFolder(serviceFolder, name, false))
            removeTemporaries(groupFolder);
    }
}

std::string FileKeyStore::description() const
{
    return "files in " + m_root;
}

} // namespace tessil
