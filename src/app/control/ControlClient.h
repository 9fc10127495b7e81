// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/control/ControlHandler.h"
#include "core/Result.h"

#include <QLocalSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

struct ControlClientError {
    enum class Kind {
        noInstance, // nothing listens at the path
        failed, // something answered, but not as this user's instance does
    };
    Kind kind;
    std::string reason;
};

// Asks the running instance over its control socket. Every call blocks for at most the timeout, so it
// suits a short-lived command, not the event loop of the instance itself.
class ControlClient {
public:
    [[nodiscard]] static Result<ControlClient, ControlClientError> connect(
        const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    [[nodiscard]] Result<std::vector<ControlHandler::Phone>, std::string> phones();
    // False when the instance has no paired phone of that id.
    [[nodiscard]] Result<bool, std::string> forget(const std::string& id);
    [[nodiscard]] Result<void, std::string> forgetAll();
    [[nodiscard]] Result<void, std::string> show();
    // The pairing request waiting for an answer; absent when none is.
    [[nodiscard]] Result<std::optional<ControlHandler::PairingRequest>, std::string> pairingRequest();
    // Pairs (or cancels) the pending request; with a code, only when the request shows that code.
    [[nodiscard]] Result<ControlHandler::PairingAnswer, std::string> answerPairing(
        bool pair, const std::string& code = {});
    // Absent while the instance is still starting.
    [[nodiscard]] Result<std::optional<HeadlessStatus>, std::string> status();

private:
    ControlClient(std::unique_ptr<QLocalSocket> socket, std::chrono::milliseconds timeout);

    Result<void, std::string> send(const QByteArray& request);
    Result<QByteArray, std::string> readLine();
    Result<void, std::string> expectOK();

    std::unique_ptr<QLocalSocket> m_socket;
    std::chrono::milliseconds m_timeout;
};

} // namespace tessil
