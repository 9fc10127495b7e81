// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ControlHandler.h"
#include "core/Result.h"

#include <QLocalServer>

#include <string>

namespace tessil {

struct ControlServerError {
    enum class Kind {
        anotherInstance, // an instance already holds the socket, or is starting
        cannotListen,
    };
    Kind kind;
    std::string reason;
};

// The running instance's end of the control socket: answers the requests of connections from this user's
// processes through the handler, and drops connections from anyone else. Main thread only.
class ControlServer {
public:
    // The handler outlives the server.
    explicit ControlServer(ControlHandler& handler);
    // Stops listening and removes the socket.
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path, in a folder of this user's alone. A lock beside the socket, held for the life of this
    // object, makes one instance the owner; the owner replaces a socket left behind by one that ended,
    // unless something still answers on it.
    [[nodiscard]] Result<void, ControlServerError> listen(const std::string& path);

private:
    void accept();
    void serve(QLocalSocket* connection);
    QByteArray answer(const QByteArray& request);

    ControlHandler& m_handler;
    QLocalServer m_server;
    int m_lock = -1;
};

} // namespace tessil
