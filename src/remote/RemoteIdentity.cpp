// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"

#include "platform/desktop/JsonFileDefaults.h"
#include "platform/desktop/XdgDirectories.h"

#include <QUuid>

#include <algorithm>

namespace tessil {

namespace {
    constexpr std::string_view deviceIDKey = "deviceID";
} // namespace

DatagramCounter::DatagramCounter(std::string path, std::string macID)
    : m_path(std::move(path))
    , m_macID(std::move(macID))
{ }

std::optional<std::uint64_t> DatagramCounter::next()
{
    if (m_next == 0 || m_next >= m_limit) {
        // Read again each time: another run may have taken a block since.
        JsonFileDefaults counters(m_path);
        std::uint64_t recorded = 1;
        if (auto value = counters.value(m_macID); value && value->is_number_unsigned())
            recorded = std::max<std::uint64_t>(value->get<std::uint64_t>(), 1);
        const std::uint64_t start = std::max(recorded, m_next == 0 ? 1 : m_next);
        if (!counters.setValue(m_macID, start + blockSize))
            return std::nullopt;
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
    if (auto value = identity.value(deviceIDKey); value && value->is_string() && !value->get<std::string>().empty())
        return value->get<std::string>();
    std::string made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    if (!identity.setValue(deviceIDKey, made))
        return fail("cannot store the device identifier in " + m_folder);
    return made;
}

std::optional<SymmetricKey> RemoteIdentity::key(const std::string& macID)
{
    auto bytes = m_keys.get(keyService, macID);
    return bytes ? SymmetricKey::fromBytes(*bytes) : std::nullopt;
}

bool RemoteIdentity::storeKey(const std::string& macID, const SymmetricKey& key)
{
    return m_keys.set(key.bytes(), keyService, macID);
}

void RemoteIdentity::removeKey(const std::string& macID)
{
    m_keys.remove(keyService, macID);
}

DatagramCounter RemoteIdentity::counter(const std::string& macID) const
{
    return DatagramCounter(m_folder + "/counters.json", macID);
}

} // namespace tessil
