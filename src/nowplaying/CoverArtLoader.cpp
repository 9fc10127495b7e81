// SPDX-License-Identifier: GPL-3.0-or-later
#include "nowplaying/CoverArtLoader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace tessil {

namespace {

    // Turns a cover art address into a small JPEG by one of three routes. A data: address is
    // decoded and a local file read within load(), which then calls done before returning; http
    // and https go through the network manager and call done from the reply's finished handler.
    // Each route holds the picture to maxBytes before squareJpeg() decodes it, and a failure on
    // any of them becomes an empty result.
    constexpr int side = 256;
    constexpr int quality = 70;
    constexpr int timeoutMs = 5000;

    std::optional<QByteArray> readFile(const QString& path)
    {
        // Only a regular file: a pipe or a device named by a player could block or never end.
        QFileInfo info(path);
        if (!info.isFile() || info.size() > CoverArtLoader::maxBytes)
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Asks for one byte more than allowed, so a file that grew after the size check shows up
        // as 10485761 bytes and is refused rather than cut short.
        QByteArray bytes = file.read(CoverArtLoader::maxBytes + 1);
        if (bytes.size() > CoverArtLoader::maxBytes)
            return std::nullopt;
        return bytes;
    }

    // data:image/…;base64,… — how players hand over a picture embedded in the track.
    std::optional<QByteArray> decodeDataUrl(const std::string& url)
    {
        constexpr std::string_view scheme = "data:";
        auto comma = url.find(',');
        if (url.compare(0, scheme.size(), scheme) != 0 || comma == std::string::npos)
            return std::nullopt;
        // For "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters
        // "image/png;base64". The scheme check puts the comma at 5 or later, so the length cannot
        // wrap below zero.
        std::string_view header(url.data() + scheme.size(), comma - scheme.size());
        if (!header.starts_with("image/") || !header.ends_with(";base64"))
            return std::nullopt;
        // The raw view borrows the text of url without copying it; the decoded bytes are an array
        // of their own. One illegal character rejects the whole picture.
        auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromRawData(url.data() + comma + 1, qsizetype(url.size() - comma - 1)),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() > CoverArtLoader::maxBytes)
            return std::nullopt;
        return decoded.decoded;
    }

} // namespace

CoverArtLoader::CoverArtLoader()
    : m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setTransferTimeout(timeoutMs);
}

CoverArtLoader::~CoverArtLoader()
{
    // Their handlers must not run once the caller may be gone.
    for (auto* reply : m_network->findChildren<QNetworkReply*>()) {
        // Disconnecting comes first because abort() emits finished, which would otherwise call
        // done.
        reply->disconnect();
        reply->abort();
    }
}

void CoverArtLoader::load(const std::string& url, Done done)
{
    if (url.starts_with("data:")) {
        auto bytes = decodeDataUrl(url);
        done(bytes ? squareJpeg(*bytes) : std::nullopt);
        return;
    }
    QUrl address(QString::fromStdString(url));
    if (address.isLocalFile()) {
        auto bytes = readFile(address.toLocalFile());
        done(bytes ? squareJpeg(*bytes) : std::nullopt);
        return;
    }
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
        done(std::nullopt);
        return;
    }

    QNetworkRequest request(address);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = m_network->get(request);
    // The whole transfer gets five seconds, not only each pause in it.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeoutMs);
    // The total is -1 while the server has not given a length, so the received count has to be
    // checked as well.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    // An abort by the deadline or the size limit also ends here, with an error set, so those cases
    // need no call to done of their own.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt);
            return;
        }
        QByteArray bytes = reply->read(maxBytes + 1);
        done(bytes.size() > maxBytes ? std::nullopt : squareJpeg(bytes));
    });
}

std::optional<Bytes> CoverArtLoader::squareJpeg(const QByteArray& picture)
{
    QImage image;
    if (!image.loadFromData(picture))
        return std::nullopt;
    // JPEG has no transparency, so the picture is brought to an opaque format before it is saved.
    QImage square = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "JPEG", quality))
        return std::nullopt;
    return Bytes(jpeg.begin(), jpeg.end());
}

} // namespace tessil
