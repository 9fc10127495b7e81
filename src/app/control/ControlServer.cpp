// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/control/ControlServer.h"

#include "app/control/ControlProtocol.h"

#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil {

namespace {

    // One process owns the socket at a path and answers its line requests through the handler,
    // driven by the Qt event loop. listen() takes the lock, probes for a live listener and lets
    // openSocket() bind and watch the socket. The notifier, or the retry timer after a shortage,
    // then calls accept(), which passes this user's connections to serve(); that cuts the input
    // into lines and writes back what answer() returns. The steps of listen() depend on their
    // order, since openSocket() removes whatever lies at the path.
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
    m_retry.setSingleShot(true);
    m_retry.setInterval(acceptRetry);
    QObject::connect(&m_retry, &QTimer::timeout, &m_connections, [this] {
        // Switched on before accept() runs, because accept() may hit the same shortage and switch
        // it off again; in the other order the notifier would stay on during the next pause.
        if (m_notifier)
            m_notifier->setEnabled(true);
        accept();
    });
}

ControlServer::~ControlServer()
{
    // Removing the socket file comes before the lock goes, so no other instance takes over a live socket.
    m_notifier.reset();
    // Set only once openSocket() has fully succeeded, so a server that was refused does not remove
    // the socket of the instance that refused it.
    if (m_listener >= 0) {
        ::unlink(m_path.c_str());
        ::close(m_listener);
    }
    // Closing the descriptor releases the lock. The lock file stays: if it were removed, two
    // processes could each lock a different file under the same name.
    if (m_lock >= 0)
        ::close(m_lock);
}

bool ControlServer::instanceHoldsLock(const std::string& path)
{
    const std::string lockPath = path + ".lock";
    // Without O_CREAT the question leaves no file behind, and a missing lock file means that no
    // one holds it.
    int lock = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return false;
    // The lock is only tried: if it is free, it is taken for a moment and given back by the close.
    // Locks of this kind belong to the opened file, so the answer is also true when this very
    // process holds it through a server.
    const bool held = ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock);
    return held;
}

Result<void, ControlServerError> ControlServer::listen(const std::string& path)
{
    using Kind = ControlServerError::Kind;
    if (m_listener >= 0)
        return fail(ControlServerError { Kind::cannotListen, "already listening on " + m_path });
    // A lock taken by an earlier call that failed later is kept and used again; opening the file a
    // second time would collide with the lock this object already holds.
    if (m_lock < 0) {
        std::string lockPath = path + ".lock";
        // O_CLOEXEC keeps the descriptor out of programs started from here, which could otherwise
        // hold the lock after this process has ended.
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
    // The lock alone does not show that the path is free, as a listener may answer there without
    // holding it. The probe waits up to a second and must come before openSocket() unlinks the
    // path.
    if (somethingAnswers(QString::fromStdString(path)))
        return fail(ControlServerError { Kind::anotherInstance, "another instance answers on " + path });
    return openSocket(path);
}

Result<void, ControlServerError> ControlServer::openSocket(const std::string& path)
{
    // Reads errno when called, so each caller must have the right value there: the length check
    // sets it by hand, and the cleanup after a failed bind puts it back after close().
    auto cannot = [&](const std::string& what) {
        return fail(ControlServerError {
            ControlServerError::Kind::cannotListen, "cannot " + what + " " + path + ": " + std::strerror(errno) });
    };
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return cannot("listen on");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return cannot("make a socket for");
    // Whatever is left at the path is an ended instance's socket: the lock is ours and nothing answered.
    ::unlink(path.c_str());
    // The order matters: bind() makes the file, chmod() limits it to its owner, and only listen()
    // lets connections in, so none arrives under a wider mode.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        int error = errno;
        ::close(listener);
        errno = error;
        return cannot("listen on");
    }
    m_path = path;
    m_listener = listener;
    m_notifier = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_connections, [this] { accept(); });
    return {};
}

void ControlServer::accept()
{
    while (m_listener >= 0) {
        int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            // An interrupted call, or a client that left before it was taken, says nothing about
            // the next connection, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the connection waits in the queue, and the socket keeps
                // listening; the next try comes once others may have freed some.
                m_notifier->setEnabled(false);
                // The waiting connection keeps the listener readable, so an enabled notifier would
                // fire without pause; it stays off until this timer ends, 100 ms later.
                m_retry.start();
            }
            return;
        }
        if (!control::peerIsThisUser(descriptor)) {
            ::close(descriptor);
            continue;
        }
        auto* connection = new QLocalSocket(&m_connections);
        // Until this succeeds the descriptor belongs to this function, which must close it;
        // afterwards the QLocalSocket owns it.
        if (!connection->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete connection;
            continue;
        }
        // Deleted later, not at once, because the signal can come from abort() inside serve(),
        // which is still using the connection.
        QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection] { serve(connection); });
        // The first request may already be there before readyRead is connected, so it is looked
        // for at once.
        serve(connection);
    }
}

void ControlServer::serve(QLocalSocket* connection)
{
    while (connection->canReadLine()) {
        // The limit leaves room for 65536 bytes and the newline. A longer line comes back without
        // its newline, and the connection is dropped so that the rest is not read as a new
        // request.
        QByteArray request = connection->readLine(control::maxLine + 1);
        if (!request.endsWith('\n')) {
            connection->abort();
            return;
        }
        request.chop(1);
        connection->write(answer(request));
    }
    // What is left has no newline yet; once it passes the limit the client is cut off, which
    // bounds the memory an unfinished request can take.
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
    // The space belongs to the match: it keeps "forget-all" out of this branch, and "forget " is
    // the 7 bytes that mid(7) skips.
    if (request.startsWith("forget ")) {
        std::string id = control::decode(request.mid(7));
        auto known = m_handler.forget(id);
        if (!known)
            return "failed\t" + control::encode(known.error()) + '\n';
        return *known ? "ok\n" : "unknown\n";
    }
    if (request == "forget-all") {
        auto done = m_handler.forgetAll();
        if (!done)
            return "failed\t" + control::encode(done.error()) + '\n';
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
    if (request == "status") {
        auto status = m_handler.status();
        if (!status)
            return "none\n";
        // The JSON text holds no newline: every one inside a name is escaped.
        const auto text = statusJson(*status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The dump uses no indentation, so it is a single line, and bytes that are not valid UTF-8
        // are replaced where they would otherwise throw.
        return "status\t" + QByteArray::fromStdString(text) + '\n';
    }
    if (request == "approve" || request.startsWith("approve ") || request == "deny") {
        const bool pair = request != "deny";
        const std::string code = request.startsWith("approve ") ? control::decode(request.mid(8)) : std::string();
        // An empty code reaches the handler as "no code given", which approves whatever request is
        // pending. "approve " with nothing after it is therefore an error, and only the bare
        // "approve" has that meaning.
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
