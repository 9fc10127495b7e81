// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/control/ControlHandler.h"
#include "core/Result.h"

#include <QLocalSocket>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>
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
// processes through the handler, and drops connections from anyone else. It listens until it goes: a connection
// that cannot be taken (no descriptor or memory left) is taken again a moment later. Main thread only.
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

    // How long taking connections pauses after the system could not give one.
    static constexpr std::chrono::milliseconds acceptRetry { 100 };

    // Whether an instance holds the lock of the socket at path (it runs, answering or not).
    static bool instanceHoldsLock(const std::string& path);

private:
    [[nodiscard]] Result<void, ControlServerError> openSocket(const std::string& path);
    void accept();
    void serve(QLocalSocket* connection);
    QByteArray answer(const QByteArray& request);

    ControlHandler& m_handler;
    // The parent of the connections and the timer's context.
    QObject m_connections;
    std::string m_path;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    int m_lock = -1;
};

} // namespace tessil
