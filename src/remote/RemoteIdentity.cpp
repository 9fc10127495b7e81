// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"

#include "platform/desktop/JsonFileDefaults.h"
#include "platform/desktop/XdgDirectories.h"

#include <QUuid>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {

namespace {
    // Keeps this program's phone-side state in one folder: the device identifier in identity.json,
    // keys in a file key store, and datagram counters in counters.json. RemoteIdentity builds
    // those paths and hands out a DatagramCounter per computer. A counter serves numbers from
    // memory and goes to disk only when its block is used up, taking CounterLock around the read
    // and the write so separate runs get separate blocks.
    constexpr std::string_view deviceIDKey = "deviceID";

    // Holds an exclusive lock on a file beside the counters while a block is taken, so two runs at the same
    // time never take the same block.
    class CounterLock {
    public:
        // Creates the missing parent folders first, since open would fail without them. The mkdir
        // results are ignored because an existing folder is normal, and a real failure shows up as
        // a failed open.
        explicit CounterLock(const std::string& countersPath)
        {
            const std::string folder = countersPath.substr(0, countersPath.rfind('/'));
            for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
                 slash = folder.find('/', slash + 1))
                ::mkdir(folder.substr(0, slash).c_str(), 0700);
            ::mkdir(folder.c_str(), 0700);
            // The lock is a separate file because the counters file is replaced by rename, which
            // would leave a lock on the old file.
            m_fd = ::open(
                (countersPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
                ::close(m_fd);
                // A lock that could not be taken counts as not held, so held() covers both
                // failures.
                m_fd = -1;
            }
        }
        ~CounterLock()
        {
            // Closing the descriptor releases the lock; the lock file itself stays for the next
            // run.
            if (m_fd >= 0)
                ::close(m_fd);
        }
        CounterLock(const CounterLock&) = delete;
        CounterLock& operator=(const CounterLock&) = delete;

        bool held() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };
} // namespace

DatagramCounter::DatagramCounter(std::string path, std::string hostID)
    : m_path(std::move(path))
    , m_hostID(std::move(hostID))
{ }

std::optional<std::uint64_t> DatagramCounter::next()
{
    // Zero means no block was taken yet. With nothing recorded, the first block starts at 1 and
    // 1001 is written; 1 to 1000 are handed out, then the next call takes a new block.
    if (m_next == 0 || m_next >= m_limit) {
        CounterLock lock(m_path);
        if (!lock.held())
            return std::nullopt;
        // Read again each time: another run may have taken a block since.
        JsonFileDefaults counters(m_path);
        std::uint64_t recorded = 1;
        if (auto value = counters.value(m_hostID); value && value->is_number_unsigned())
            recorded = std::max<std::uint64_t>(value->get<std::uint64_t>(), 1);
        // Never goes below what this object already handed out, even if the file was lost or reset
        // meanwhile.
        const std::uint64_t start = std::max(recorded, m_next == 0 ? 1 : m_next);
        if (!counters.setValue(m_hostID, start + blockSize))
            return std::nullopt;
        // Set only after the write succeeded, so a failed call hands out nothing and the next one
        // tries again.
        m_next = start;
        m_limit = start + blockSize;
    }
    return m_next++;
}

std::string RemoteIdentity::defaultFolder()
{
    return xdgConfigHome() + "/tessil-remote";
}

RemoteIdentity::RemoteIdentity(std::string folder)
    : m_folder(std::move(folder))
    , m_keys(m_folder + "/keys")
{ }

Result<std::string, std::string> RemoteIdentity::deviceID()
{
    JsonFileDefaults identity(m_folder + "/identity.json");
    // A value that is not a string, or is empty, counts as missing and is replaced.
    if (auto value = identity.value(deviceIDKey); value && value->is_string() && !value->get<std::string>().empty())
        return value->get<std::string>();
    std::string made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // An identifier that was not stored is not returned, as the next run would make a different
    // one.
    if (!identity.setValue(deviceIDKey, made))
        return fail("cannot store the device identifier in " + m_folder);
    return made;
}

std::optional<SymmetricKey> RemoteIdentity::key(const std::string& hostID)
{
    auto bytes = m_keys.get(keyService, hostID);
    return bytes ? SymmetricKey::fromBytes(*bytes) : std::nullopt;
}

bool RemoteIdentity::storeKey(const std::string& hostID, const SymmetricKey& key)
{
    return m_keys.set(key.bytes(), keyService, hostID);
}

void RemoteIdentity::removeKey(const std::string& hostID)
{
    m_keys.remove(keyService, hostID);
}

DatagramCounter RemoteIdentity::counter(const std::string& hostID) const
{
    // Each object starts without a block, so its first next() uses up a new one; keep one object
    // for a series of datagrams.
    return DatagramCounter(m_folder + "/counters.json", hostID);
}

} // namespace tessil
