// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/XSettings.h"

#include "platform/x11/X11Connection.h"

#include <string>

namespace tessil {

namespace {

    // Looks up one integer setting in the property an XSETTINGS manager publishes.
    // readXSettingsInteger finds the manager's window as the owner of a selection, fetches the
    // property and hands its bytes to xsettingsInteger, which walks the settings in order with a
    // Reader. The records vary in length and have no index, so those ahead of the match must be
    // parsed in full to find where the next begins. A read that would pass the end gives nothing,
    // and the lookup then gives up.
    constexpr std::uint8_t typeInteger = 0;
    constexpr std::uint8_t typeString = 1;
    constexpr std::uint8_t typeColor = 2;

    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    constexpr std::size_t padded(std::size_t length)
    {
        return (length + 3) & ~std::size_t(3);
    }

    // The manager writes in its own byte order, named by the first byte (0 little-endian, 1 big-endian).
    class Reader {
    public:
        Reader(std::span<const std::uint8_t> bytes, bool bigEndian)
            : m_bytes(bytes)
            , m_bigEndian(bigEndian)
        { }

        bool skip(std::size_t count)
        {
            // Compared with what is left rather than added to the offset, so a huge count cannot
            // overflow. The offset never passes the size, so the subtraction cannot wrap.
            if (count > m_bytes.size() - m_offset)
                return false;
            m_offset += count;
            return true;
        }
        std::optional<std::uint8_t> byte()
        {
            if (m_offset >= m_bytes.size())
                return std::nullopt;
            return m_bytes[m_offset++];
        }
        std::optional<std::uint32_t> number(std::size_t width)
        {
            if (width > m_bytes.size() - m_offset)
                return std::nullopt;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < width; ++i) {
                // The most significant byte is taken first: little-endian 34 12 is read at index
                // 1, then 0, and gives 0x1234.
                const auto at = m_bigEndian ? i : width - 1 - i;
                value = (value << 8) | m_bytes[m_offset + at];
            }
            m_offset += width;
            return value;
        }
        std::optional<std::string_view> text(std::size_t length)
        {
            // The padding must be present too, even after the last string. The view returned
            // points into the property's bytes and lives no longer than they do.
            if (padded(length) > m_bytes.size() - m_offset)
                return std::nullopt;
            std::string_view result(reinterpret_cast<const char*>(m_bytes.data() + m_offset), length);
            m_offset += padded(length);
            return result;
        }

    private:
        std::span<const std::uint8_t> m_bytes;
        bool m_bigEndian;
        std::size_t m_offset = 0;
    };

} // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property, std::string_view name)
{
    if (property.empty() || property[0] > 1)
        return std::nullopt;
    Reader reader(property, property[0] == 1);
    // Passes the byte order with its three unused bytes, then the serial of the whole property.
    if (!reader.skip(4) || !reader.number(4))
        return std::nullopt;
    const auto count = reader.number(4);
    if (!count)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = reader.byte();
        // A failed read leaves the later ones empty as well, so the single test below catches them
        // all, along with the setting's own serial.
        const auto nameLength = reader.skip(1) ? reader.number(2) : std::nullopt;
        const auto settingName = nameLength ? reader.text(*nameLength) : std::nullopt;
        if (!type || !settingName || !reader.number(4))
            return std::nullopt;
        switch (*type) {
        case typeInteger: {
            // Read before the name is compared, since the offset must move past the value either
            // way.
            const auto value = reader.number(4);
            if (!value)
                return std::nullopt;
            if (*settingName == name)
                return static_cast<std::int32_t>(*value);
            break;
        }
        case typeString: {
            const auto length = reader.number(4);
            if (!length || !reader.text(*length))
                return std::nullopt;
            break;
        }
        case typeColor:
            // Four colour channels of 16 bits each.
            if (!reader.skip(8))
                return std::nullopt;
            break;
        default:
            // The length of an unknown type is unknown, so the next setting cannot be found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> readXSettingsInteger(xcb_connection_t* connection, int screenNumber, std::string_view name)
{
    const auto selection = internAtom(connection, "_XSETTINGS_S" + std::to_string(screenNumber), true);
    if (selection == XCB_ATOM_NONE)
        return std::nullopt;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    const auto settings = internAtom(connection, "_XSETTINGS_SETTINGS", true);
    if (settings == XCB_ATOM_NONE)
        return std::nullopt;
    // The property of a well-behaved manager is a few kilobytes; 64 KiB leaves room for a large one.
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, false, owner->owner, settings, settings, 0, 16384), nullptr));
    // A missing property is answered with format 0. One of another type comes without bytes, which
    // the parser turns away as empty.
    if (!property || property->format != 8)
        return std::nullopt;
    std::span bytes(static_cast<const std::uint8_t*>(xcb_get_property_value(property.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
    return xsettingsInteger(bytes, name);
}

} // namespace tessil
