// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.h"

#include "platform/desktop/AtomicFile.h"
#include "platform/desktop/StateFile.h"
#include "platform/desktop/XdgDirectories.h"

#include <QHostAddress>
#include <QUrl>

namespace tessil {

namespace {

    // How a row takes its value into the settings; false when the value is not valid.
    using Take = bool (*)(const nlohmann::json& value, Settings& settings);

    // An https address; for a feed, also what feedAddressAllowed allows.
    std::optional<std::string> webAddress(const nlohmann::json& value, bool feed)
    {
        if (!value.is_string())
            return std::nullopt;
        const auto text = value.get<std::string>();
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        const bool allowed = feed ? feedAddressAllowed(url)
                                  : url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
        if (!allowed)
            return std::nullopt;
        return text;
    }

    std::optional<std::uint16_t> port(const nlohmann::json& value)
    {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 65535)
            return std::nullopt;
        return std::uint16_t(value.get<std::int64_t>());
    }

    struct Row {
        SettingInfo info;
        Take take;
    };

    const Row rows[] = {
        { { "name", "the name the phones see and that is advertised", "a text of 1 to 63 bytes", "this computer's name",
              true },
            [](const nlohmann::json& value, Settings& settings) {
                // DNS-SD labels hold at most 63 bytes.
                if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().size() > 63)
                    return false;
                settings.name = value.get<std::string>();
                return true;
            } },
        { { "port", "the TCP port phones connect to (0: the system chooses)", "a whole number from 0 to 65535", "47470",
              false },
            [](const nlohmann::json& value, Settings& settings) {
                auto taken = port(value);
                if (taken)
                    settings.port = *taken;
                return taken.has_value();
            } },
        { { "udpPort", "the UDP port of pointer motion (0: the system chooses)", "a whole number from 0 to 65535",
              "47470", false },
            [](const nlohmann::json& value, Settings& settings) {
                auto taken = port(value);
                if (taken)
                    settings.udpPort = *taken;
                return taken.has_value();
            } },
        { { "scrollPixelsPerNotch", "pixels of the phone's scrolling per wheel notch", "a whole number from 1 to 1000",
              "15", true },
            [](const nlohmann::json& value, Settings& settings) {
                if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 1000)
                    return false;
                settings.scrollPixelsPerNotch = value.get<int>();
                return true;
            } },
        { { "commandModifier", "the key the phone's Command key presses", "\"control\" or \"super\"", "\"control\"",
              true },
            [](const nlohmann::json& value, Settings& settings) {
                if (value == "super")
                    settings.commandModifier = CommandKey::super;
                else if (value == "control")
                    settings.commandModifier = CommandKey::control;
                else
                    return false;
                return true;
            } },
        { { "preferredPlayers", "MPRIS player names whose music is followed first", "a list of player names", "none",
              true },
            [](const nlohmann::json& value, Settings& settings) {
                if (!value.is_array())
                    return false;
                std::vector<std::string> names;
                for (const auto& entry : value) {
                    if (!entry.is_string())
                        return false;
                    names.push_back(entry.get<std::string>());
                }
                settings.preferredPlayers = std::move(names);
                return true;
            } },
        { { "productPageURL", "the web page the setup window shows as a QR code", "an https address",
              "https://tessil.app/", false },
            [](const nlohmann::json& value, Settings& settings) {
                auto address = webAddress(value, false);
                if (address)
                    settings.productPageURL = *address;
                return address.has_value();
            } },
        { { "updateFeedURL", "where Check for Updates… looks", "an https address (or http to this computer)",
              "https://tessil.app/updates.json", true },
            [](const nlohmann::json& value, Settings& settings) {
                auto address = webAddress(value, true);
                if (address)
                    settings.updateFeedURL = *address;
                return address.has_value();
            } },
        { { "desktopConsentEveryStart",
              "on GNOME and KDE Plasma, ask the desktop's own remote control dialog at every start", "true or false",
              "false", false },
            [](const nlohmann::json& value, Settings& settings) {
                if (!value.is_boolean())
                    return false;
                settings.desktopConsentEveryStart = value.get<bool>();
                return true;
            } },
    };

    const std::vector<SettingInfo> infos = [] {
        std::vector<SettingInfo> all;
        for (const auto& row : rows)
            all.push_back(row.info);
        return all;
    }();

} // namespace

bool feedAddressAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

Settings Settings::read(const nlohmann::json& values, const std::function<void(const std::string&)>& warn)
{
    Settings settings;
    if (!values.is_object())
        return settings;
    for (const auto& row : rows) {
        auto value = values.find(row.info.key);
        if (value == values.end() || row.take(*value, settings))
            continue;
        warn("setting " + std::string(row.info.key) + " is not " + std::string(row.info.expected) + "; using "
            + std::string(row.info.fallback));
    }
    return settings;
}

std::span<const SettingInfo> settingsTable()
{
    return infos;
}

std::string settingsPath()
{
    return xdgConfigHome() + "/tessil/settings.json";
}

nlohmann::json readSettingsFile(const std::string& path, const std::function<void(const std::string&)>& warn)
{
    auto text = readWholeFile(path);
    if (!text) {
        warn(text.error() + "; using the default settings");
        return nlohmann::json::object();
    }
    if (!*text)
        return nlohmann::json::object();
    auto values = parseJsonObject(**text);
    if (!values) {
        warn(
            "settings file " + path + " " + values.error() + "; using the default settings, the file is left as it is");
        return nlohmann::json::object();
    }
    return std::move(*values);
}

} // namespace tessil
