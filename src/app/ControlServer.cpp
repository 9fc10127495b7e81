// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ControlServer.h"

#include "app/ControlProtocol.h"

#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessil {

namespace {

    bool somethingAnswers(const QString& path)
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        return probe.waitForConnected(1000);
    }

} // namespace

ControlServer::ControlServer(ControlHandler& handler)
    : m_handler(handler)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { accept(); });
}

ControlServer::~ControlServer()
{
    // Closing removes the socket file; the lock goes last, so no other instance takes over a live socket.
    m_server.close();
    if (m_lock >= 0)
        ::close(m_lock);
}

Result<void, ControlServerError> ControlServer::listen(const std::string& path)
{
    using Kind = ControlServerError::Kind;
    if (m_lock < 0) {
        std::string lockPath = path + ".lock";
        int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0)
            return fail(
                ControlServerError { Kind::cannotListen, "cannot open " + lockPath + ": " + std::strerror(errno) });
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(lock);
            if (error == EWOULDBLOCK)
                return fail(ControlServerError { Kind::anotherInstance, "another instance holds " + lockPath });
            return fail(
                ControlServerError { Kind::cannotListen, "cannot lock " + lockPath + ": " + std::strerror(error) });
        }
        m_lock = lock;
    }
    QString socketPath = QString::fromStdString(path);
    if (somethingAnswers(socketPath))
        return fail(ControlServerError { Kind::anotherInstance, "another instance answers on " + path });
    QLocalServer::removeServer(socketPath);
    if (!m_server.listen(socketPath))
        return fail(ControlServerError {
            Kind::cannotListen, "cannot listen on " + path + ": " + m_server.errorString().toStdString() });
    return {};
}

void ControlServer::accept()
{
    while (QLocalSocket* connection = m_server.nextPendingConnection()) {
        QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!control::peerIsThisUser(static_cast<int>(connection->socketDescriptor()))) {
            connection->abort();
            continue;
        }
        QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection] { serve(connection); });
        serve(connection);
    }
}

void ControlServer::serve(QLocalSocket* connection)
{
    while (connection->canReadLine()) {
        QByteArray request = connection->readLine(control::maxLine + 1);
        if (!request.endsWith('\n')) {
            connection->abort();
            return;
        }
        request.chop(1);
        connection->write(answer(request));
    }
    if (connection->bytesAvailable() > static_cast<qint64>(control::maxLine))
        connection->abort();
}

QByteArray ControlServer::answer(const QByteArray& request)
{
    if (request == "phones") {
        QByteArray lines;
        for (const ControlHandler::Phone& phone : m_handler.phones())
            lines += control::encode(phone.id) + '\t' + control::encode(phone.name) + '\n';
        return lines + "end\n";
    }
    if (request.startsWith("forget ")) {
        std::string id = control::decode(request.mid(7));
        return m_handler.forget(id) ? "ok\n" : "unknown\n";
    }
    if (request == "forget-all") {
        m_handler.forgetAll();
        return "ok\n";
    }
    if (request == "show") {
        m_handler.show();
        return "ok\n";
    }
    if (request == "pairing") {
        auto pending = m_handler.pairingRequest();
        if (!pending)
            return "none\n";
        return "request\t" + control::encode(pending->device) + '\t' + control::encode(pending->code) + '\n';
    }
    if (request == "approve" || request.startsWith("approve ") || request == "deny") {
        const bool pair = request != "deny";
        const std::string code = request.startsWith("approve ") ? control::decode(request.mid(8)) : std::string();
        if (pair && request.startsWith("approve ") && code.empty())
            return "error\n";
        switch (m_handler.answerPairing(pair, code)) {
        case ControlHandler::PairingAnswer::answered:
            return "ok\n";
        case ControlHandler::PairingAnswer::nonePending:
            return "none\n";
        case ControlHandler::PairingAnswer::otherCode:
            return "other-code\n";
        }
    }
    return "error\n";
}

} // namespace tessil
