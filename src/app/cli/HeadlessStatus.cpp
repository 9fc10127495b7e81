// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/HeadlessStatus.h"

#include "terminal/TerminalText.h"

#include <algorithm>

namespace tessil {

std::string listeningLine(std::uint16_t port)
{
    return "Listening on TCP port " + std::to_string(port);
}

std::string advertisementLine(const ServiceAdvertiser::Status& status)
{
    if (status.advertised)
        return "Advertised as “" + terminalSafeText(status.name) + "” (" + std::string(serviceType) + ")";
    // The advertiser words the whole line.
    return status.reason.empty() ? std::string("Not advertised on the network") : terminalSafeText(status.reason);
}

std::string statusText(const HeadlessStatus& status)
{
    std::string text;
    auto line = [&](const std::string& part) { text += part + "\n"; };

    if (status.listeningPort)
        line(listeningLine(*status.listeningPort));
    else if (status.lastError)
        line("Can’t start: " + terminalSafeText(*status.lastError));
    else
        line("Not listening yet");
    if (status.advertisement)
        line(advertisementLine(*status.advertisement));
    else
        line("Not advertised yet");
    line("Paired phones: " + std::to_string(status.pairedPhones));
    std::string connected;
    for (const auto& name : status.connectedDevices)
        connected += (connected.empty() ? "“" : ", “") + terminalSafeText(name) + "”";
    line("Connected phones: " + (connected.empty() ? std::string("none") : connected));
    if (status.watchingDevice)
        line("Watching the screen: “" + terminalSafeText(*status.watchingDevice) + "”");
    if (status.udpPort)
        line("Pointer motion on UDP port " + std::to_string(*status.udpPort));
    line("Phone keys kept in: " + terminalSafeText(status.keyStore));
    if (!status.desktopServices.empty())
        line("Desktop services: " + terminalSafeText(status.desktopServices));
    if (!status.inputRoute.empty())
        line("Input through: " + terminalSafeText(status.inputRoute));
    for (auto why = status.unavailable.begin(); why != status.unavailable.end(); ++why) {
        if (std::find(status.unavailable.begin(), why, *why) == why)
            line("Unavailable: " + terminalSafeText(*why));
    }
    return text;
}

nlohmann::json statusJson(const HeadlessStatus& status)
{
    auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    nlohmann::json advertisement = nullptr;
    if (status.advertisement)
        advertisement = { { "advertised", status.advertisement->advertised }, { "name", status.advertisement->name },
            { "reason", status.advertisement->reason } };
    // One reason given twice is one fact.
    std::vector<std::string> unavailable;
    for (const auto& why : status.unavailable) {
        if (std::find(unavailable.begin(), unavailable.end(), why) == unavailable.end())
            unavailable.push_back(why);
    }
    return {
        { "desktopServices", status.desktopServices },
        { "listeningPort", optional(status.listeningPort) },
        { "udpPort", optional(status.udpPort) },
        { "lastError", optional(status.lastError) },
        { "advertisement", advertisement },
        { "pairedPhones", status.pairedPhones },
        { "connectedPhones", status.connectedDevices },
        { "watchingPhone", optional(status.watchingDevice) },
        { "keyStore", status.keyStore },
        { "inputRoute", status.inputRoute },
        { "unavailable", unavailable },
    };
}

Result<HeadlessStatus, std::string> statusFromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        return fail(std::string("the status is not a JSON object"));
    HeadlessStatus status;
    try {
        status.desktopServices = json.at("desktopServices").get<std::string>();
        if (!json.at("listeningPort").is_null())
            status.listeningPort = json.at("listeningPort").get<std::uint16_t>();
        if (!json.at("udpPort").is_null())
            status.udpPort = json.at("udpPort").get<std::uint16_t>();
        if (!json.at("lastError").is_null())
            status.lastError = json.at("lastError").get<std::string>();
        if (const auto& advertisement = json.at("advertisement"); !advertisement.is_null())
            status.advertisement = ServiceAdvertiser::Status { .advertised = advertisement.at("advertised").get<bool>(),
                .name = advertisement.at("name").get<std::string>(),
                .reason = advertisement.at("reason").get<std::string>() };
        status.pairedPhones = json.at("pairedPhones").get<std::size_t>();
        status.connectedDevices = json.at("connectedPhones").get<std::vector<std::string>>();
        if (!json.at("watchingPhone").is_null())
            status.watchingDevice = json.at("watchingPhone").get<std::string>();
        status.keyStore = json.at("keyStore").get<std::string>();
        // Absent from an instance of a version that had one way of input per desktop.
        status.inputRoute = json.value("inputRoute", std::string());
        status.unavailable = json.at("unavailable").get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& error) {
        return fail("the status is not as expected: " + std::string(error.what()));
    }
    return status;
}

} // namespace tessil
