// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/JsonFileDefaults.h"

#include "platform/desktop/UniqueFd.h"
#include "platform/desktop/XdgDirectories.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessil {

namespace {

    using Fd = UniqueFd;

    std::string folderOf(const std::string& path)
    {
        auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    // Makes the missing folders of the path as private ones; folders that exist are left as they are.
    void makeFolders(const std::string& path)
    {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
    }

    bool writeAll(int fd, std::string_view text)
    {
        while (!text.empty()) {
            ssize_t written = ::write(fd, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            text.remove_prefix(std::size_t(written));
        }
        return true;
    }

    enum class ReadOutcome {
        absent,
        read,
        failed,
    };

    ReadOutcome readAll(const std::string& path, std::string& text)
    {
        Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            return errno == ENOENT ? ReadOutcome::absent : ReadOutcome::failed;
        char buffer[8192];
        for (;;) {
            ssize_t got = ::read(file.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return ReadOutcome::failed;
            if (got == 0)
                return ReadOutcome::read;
            text.append(buffer, std::size_t(got));
        }
    }

} // namespace

std::string JsonFileDefaults::defaultPath()
{
    return xdgConfigHome() + "/tessil/defaults.json";
}

JsonFileDefaults::JsonFileDefaults(std::string path)
    : m_path(std::move(path))
{
    std::string text;
    ReadOutcome outcome = readAll(m_path, text);
    if (outcome == ReadOutcome::absent)
        return;
    if (outcome == ReadOutcome::read) {
        auto values = nlohmann::json::parse(text, nullptr, false);
        if (values.is_object()) {
            m_values = std::move(values);
            return;
        }
    }
    // Kept rather than overwritten by the next change, so that the user can still repair it by hand.
    const std::string aside = m_path + ".bad";
    if (std::rename(m_path.c_str(), aside.c_str()) == 0)
        std::fprintf(stderr, "Settings file %s is not a JSON object: moved to %s, starting with empty settings\n",
            m_path.c_str(), aside.c_str());
    else
        std::fprintf(stderr, "Settings file %s is not a JSON object and cannot be moved aside (%s): ignoring it\n",
            m_path.c_str(), std::strerror(errno));
}

std::optional<nlohmann::json> JsonFileDefaults::value(std::string_view key) const
{
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

bool JsonFileDefaults::setValue(std::string_view key, nlohmann::json value)
{
    nlohmann::json values = m_values;
    values[std::string(key)] = std::move(value);
    return replace(std::move(values));
}

bool JsonFileDefaults::removeValue(std::string_view key)
{
    if (!m_values.contains(key))
        return true;
    nlohmann::json values = m_values;
    values.erase(std::string(key));
    return replace(std::move(values));
}

bool JsonFileDefaults::replace(nlohmann::json values)
{
    std::string text;
    try {
        text = values.dump(4) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false; // a text that is not UTF-8
    }

    const std::string folder = folderOf(m_path);
    makeFolders(folder);
    std::string temp = folder + "/.defaults.json.XXXXXX";
    Fd file(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
    if (!file)
        return false;
    if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0 || !file.close()
        || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    m_values = std::move(values);

    // The rename itself is only durable once the folder's entry is on the disk.
    Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd && ::fsync(folderFd.get()) == 0;
}

} // namespace tessil
