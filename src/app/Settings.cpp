// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.h"

#include <QHostAddress>
#include <QUrl>

#include <optional>

namespace tessil {

namespace {

    // One row of the table: the key, what a valid value is (for the warning), and how to take it.
    struct Setting {
        std::string_view key;
        std::string_view expected;
        std::string_view fallback; // the default, as the warning names it
        // Stores the value into the settings; false when it is not valid.
        bool (*take)(const nlohmann::json& value, Settings& settings);
    };

    bool loopback(const QUrl& url)
    {
        if (url.host() == QLatin1String("localhost"))
            return true;
        const QHostAddress address(url.host());
        return !address.isNull() && address.isLoopback();
    }

    // An https address; with plainToThisComputer, also plain http to this computer (a feed served for a test or
    // from a local mirror), never to another one, where anyone on the way could answer in its place.
    std::optional<std::string> webAddress(const nlohmann::json& value, bool plainToThisComputer)
    {
        if (!value.is_string())
            return std::nullopt;
        const auto text = value.get<std::string>();
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        const bool schemeAllowed = url.scheme() == QLatin1String("https")
            || (plainToThisComputer && url.scheme() == QLatin1String("http") && loopback(url));
        if (!url.isValid() || !schemeAllowed || url.host().isEmpty())
            return std::nullopt;
        return text;
    }

    const Setting table[] = {
        { "scrollPixelsPerNotch", "a whole number from 1 to 1000", "15",
            [](const nlohmann::json& value, Settings& settings) {
                if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 1000)
                    return false;
                settings.scrollPixelsPerNotch = value.get<int>();
                return true;
            } },
        { "commandModifier", "\"control\" or \"super\"", "\"control\"",
            [](const nlohmann::json& value, Settings& settings) {
                if (value == "super")
                    settings.commandModifier = CommandKey::super;
                else if (value == "control")
                    settings.commandModifier = CommandKey::control;
                else
                    return false;
                return true;
            } },
        { "preferredPlayers", "a list of player names", "none",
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
        { "productPageURL", "an https address", "https://tessil.app/",
            [](const nlohmann::json& value, Settings& settings) {
                auto address = webAddress(value, false);
                if (address)
                    settings.productPageURL = *address;
                return address.has_value();
            } },
        { "updateFeedURL", "an https address (or http to this computer)", "https://tessil.app/updates.json",
            [](const nlohmann::json& value, Settings& settings) {
                auto address = webAddress(value, true);
                if (address)
                    settings.updateFeedURL = *address;
                return address.has_value();
            } },
    };

} // namespace

Settings Settings::read(const Defaults& defaults, const std::function<void(const std::string&)>& warn)
{
    Settings settings;
    for (const auto& setting : table) {
        auto value = defaults.value(setting.key);
        if (!value || setting.take(*value, settings))
            continue;
        warn("setting " + std::string(setting.key) + " is not " + std::string(setting.expected) + "; using "
            + std::string(setting.fallback));
    }
    return settings;
}

} // namespace tessil
