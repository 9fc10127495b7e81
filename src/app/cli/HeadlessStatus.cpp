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
    line("Phone keys kept in: " + terminalSafeText(status.keyStore));
    if (!status.inputRoute.empty())
        line("Input through: " + terminalSafeText(status.inputRoute));
    for (auto why = status.unavailable.begin(); why != status.unavailable.end(); ++why) {
        if (std::find(status.unavailable.begin(), why, *why) == why)
            line("Unavailable: " + terminalSafeText(*why));
    }
    return text;
}

} // namespace tessil
