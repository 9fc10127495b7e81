// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/control/ControlClient.h"

#include "app/control/ControlProtocol.h"
#include "terminal/TerminalText.h"

#include <QDeadlineTimer>

namespace tessil {

namespace {

    // Each request goes out as one line over a connected local socket, and the reply is turned
    // into a typed result or an error text. connect() makes the object and checks who is at the
    // other end; each request method then calls send() and reads the reply with readLine(),
    // directly or through expectOK(). Replies carry no request number, so on the one shared socket
    // an answer belongs to its request by order alone. A reply of an unexpected form becomes an
    // error that quotes its first 80 bytes, passed through terminalSafeText().
    std::string unexpected(const QByteArray& line)
    {
        return "the instance answered “" + terminalSafeText(line.left(80).toStdString()) + "”";
    }

} // namespace

Result<ControlClient, ControlClientError> ControlClient::connect(
    const std::string& path, std::chrono::milliseconds timeout)
{
    using Kind = ControlClientError::Kind;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(QString::fromStdString(path));
    if (!socket->waitForConnected(static_cast<int>(timeout.count()))) {
        auto error = socket->error();
        // Both codes mean that nobody listens: the socket file is missing, or it is there but no
        // process accepts on it. They get their own kind, so a caller can tell "not running" from
        // an instance that cannot be reached.
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return fail(ControlClientError { Kind::noInstance, "no instance listens on " + path });
        return fail(ControlClientError {
            Kind::failed, "cannot reach the instance on " + path + ": " + socket->errorString().toStdString() });
    }
    // Checked before anything is written, so no request, with a phone's ID or a pairing code in
    // it, goes to a process of another user.
    if (!control::peerIsThisUser(static_cast<int>(socket->socketDescriptor())))
        return fail(ControlClientError { Kind::failed, path + " is held by another user" });
    return ControlClient(std::move(socket), timeout);
}

ControlClient::ControlClient(std::unique_ptr<QLocalSocket> socket, std::chrono::milliseconds timeout)
    : m_socket(std::move(socket))
    , m_timeout(timeout)
{ }

Result<std::vector<ControlHandler::Phone>, std::string> ControlClient::phones()
{
    if (auto sent = send("phones"); !sent)
        return fail(sent.error());
    std::vector<ControlHandler::Phone> phones;
    // Phone lines come until "end". A phone line has a tab in it, so even a phone whose ID is
    // "end" is not taken for the end of the list.
    for (;;) {
        auto line = readLine();
        if (!line)
            return fail(line.error());
        if (*line == "end")
            return phones;
        // Encoding keeps tabs out of both fields, so the first tab is the border:
        // "ab<TAB>My%20Phone" gives tab 2, ID "ab" and name "My Phone".
        auto tab = line->indexOf('\t');
        if (tab < 0)
            return fail(unexpected(*line));
        phones.push_back({ control::decode(line->left(tab)), control::decode(line->mid(tab + 1)) });
    }
}

Result<bool, std::string> ControlClient::forget(const std::string& id)
{
    if (auto sent = send("forget " + control::encode(id)); !sent)
        return fail(sent.error());
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (*line == "ok")
        return true;
    // An unknown ID is a regular answer, so it comes back as a successful result holding false;
    // errors are kept for a failed exchange or a change that failed.
    if (*line == "unknown")
        return false;
    // "failed" and its tab are 7 bytes, so mid(7) is the encoded reason, which decode() turns back
    // into readable text.
    if (line->startsWith("failed\t"))
        return fail(control::decode(line->mid(7)));
    return fail(unexpected(*line));
}

Result<void, std::string> ControlClient::forgetAll()
{
    if (auto sent = send("forget-all"); !sent)
        return sent;
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (line->startsWith("failed\t"))
        return fail(control::decode(line->mid(7)));
    if (*line != "ok")
        return fail(unexpected(*line));
    return {};
}

Result<void, std::string> ControlClient::show()
{
    if (auto sent = send("show"); !sent)
        return sent;
    return expectOK();
}

Result<std::optional<ControlHandler::PairingRequest>, std::string> ControlClient::pairingRequest()
{
    if (auto sent = send("pairing"); !sent)
        return fail(sent.error());
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (*line == "none")
        return std::optional<ControlHandler::PairingRequest>();
    // split() keeps empty parts, so a phone that sent an empty name still gives three fields:
    // "request", "" and the code.
    auto fields = line->split('\t');
    if (fields.size() != 3 || fields[0] != "request")
        return fail(unexpected(*line));
    return std::optional(ControlHandler::PairingRequest { control::decode(fields[1]), control::decode(fields[2]) });
}

Result<ControlHandler::PairingAnswer, std::string> ControlClient::answerPairing(bool pair, const std::string& code)
{
    using Answer = ControlHandler::PairingAnswer;
    QByteArray request = pair ? "approve" : "deny";
    // A code goes only with an approval; with a denial it is dropped, since "deny" takes no
    // argument. Code "12 34" is sent as "approve 12%2034", and an empty code leaves the bare
    // "approve".
    if (pair && !code.empty())
        request += " " + control::encode(code);
    if (auto sent = send(request); !sent)
        return fail(sent.error());
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (*line == "ok")
        return Answer::answered;
    if (*line == "none")
        return Answer::nonePending;
    if (*line == "other-code")
        return Answer::otherCode;
    return fail(unexpected(*line));
}

Result<std::optional<HeadlessStatus>, std::string> ControlClient::status()
{
    if (auto sent = send("status"); !sent)
        return fail(sent.error());
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (*line == "none")
        return std::optional<HeadlessStatus>();
    if (!line->startsWith("status\t"))
        return fail(unexpected(*line));
    // The last argument turns exceptions off: malformed text gives a discarded JSON value, which
    // goes to statusFromJson() like any other.
    auto json = nlohmann::json::parse(line->mid(7).toStdString(), nullptr, false);
    auto status = statusFromJson(json);
    if (!status)
        return fail(status.error());
    return std::optional(std::move(*status));
}

Result<void, std::string> ControlClient::send(const QByteArray& request)
{
    m_socket->write(request + '\n');
    // write() may only fill the socket's buffer, so the loop waits until it is empty. One deadline
    // covers all rounds: a request that leaves in several pieces still gets a single timeout in
    // total.
    QDeadlineTimer deadline(m_timeout);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return fail("cannot send to the instance: " + m_socket->errorString().toStdString());
    }
    return {};
}

Result<QByteArray, std::string> ControlClient::readLine()
{
    // The deadline starts anew with each call, so in phones() it limits the wait for each line,
    // not for the whole list.
    QDeadlineTimer deadline(m_timeout);
    while (!m_socket->canReadLine()) {
        // Reached only while no newline has come: more than 65536 bytes without one end the wait,
        // so the buffer cannot grow until the deadline.
        if (m_socket->bytesAvailable() > static_cast<qint64>(control::maxLine))
            return fail(std::string("the instance answered with an overlong line"));
        if (!m_socket->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return fail("no answer from the instance: " + m_socket->errorString().toStdString());
    }
    QByteArray line = m_socket->readLine();
    // canReadLine() was true, so the last byte is the newline; callers compare and split the line
    // without it.
    line.chop(1);
    return line;
}

Result<void, std::string> ControlClient::expectOK()
{
    auto line = readLine();
    if (!line)
        return fail(line.error());
    if (*line != "ok")
        return fail(unexpected(*line));
    return {};
}

} // namespace tessil
