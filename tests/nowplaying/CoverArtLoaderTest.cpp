// SPDX-License-Identifier: GPL-3.0-or-later
#include "nowplaying/CoverArtLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // 64 × 32, red on the left half and blue on the right: stretched into the square, each half stays a half.
    QByteArray twoColourPng()
    {
        QImage image(64, 32, QImage::Format_RGB32);
        // Everything is blue first, then the loop paints columns 0 to 31 red.
        image.fill(Qt::blue);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                image.setPixelColor(x, y, Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        // The buffer must be open for writing before save(), which then fills the byte array
        // behind it.
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    // Checks that the result is a JPEG of 256 by 256 with the two colours still on their sides. A
    // failed ASSERT leaves this helper but not the test that called it.
    void expectStretchedSquare(const std::optional<Bytes>& jpeg)
    {
        ASSERT_TRUE(jpeg);
        // Guards the reads of the first two bytes, which are the marker every JPEG starts with.
        ASSERT_GE(jpeg->size(), 3u);
        EXPECT_EQ((*jpeg)[0], 0xff);
        EXPECT_EQ((*jpeg)[1], 0xd8);
        QImage image;
        ASSERT_TRUE(image.loadFromData(jpeg->data(), int(jpeg->size()), "JPEG"));
        EXPECT_EQ(image.size(), QSize(256, 256));
        // Samples the middle of each half, well away from the seam at x = 128. JPEG is lossy and
        // blurs colours there, which is also why the limits below are loose.
        QColor left = image.pixelColor(64, 128);
        QColor right = image.pixelColor(192, 128);
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
        EXPECT_GT(right.blue(), 200);
        EXPECT_LT(right.red(), 60);
    }

    struct Answer {
        bool called = false;
        // Tells one answer from several, which called alone cannot.
        int calls = 0;
        std::optional<Bytes> jpeg;
    };

    // The callback keeps a reference, so the Answer must live for as long as the loader might
    // still call it.
    CoverArtSource::Done recordInto(Answer& answer)
    {
        return [&answer](std::optional<Bytes> jpeg) {
            answer.called = true;
            ++answer.calls;
            answer.jpeg = std::move(jpeg);
        };
    }

    // Downloads and the test server both run on this thread's event loop, so waiting means
    // processing events. Each round is limited to 50 ms so that the deadline gets looked at.
    bool waitFor(const Answer& answer, std::chrono::milliseconds timeout = 10s)
    {
        QDeadlineTimer deadline(timeout);
        while (!answer.called && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return answer.called;
    }

    // For addresses the loader answers before load() returns. Files go into a temporary folder
    // that is removed with the fixture.
    class CoverArtFiles : public testing::Test {
    protected:
        // Gives the address of the written file. The file is closed, and so flushed, when this
        // returns, before a loader can open it.
        QString write(const QString& name, const QByteArray& bytes)
        {
            QString path = m_folder.filePath(name);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            return QUrl::fromLocalFile(path).toString();
        }

        // Expects the answer before load() returns, so no events are processed and the Answer can
        // be local.
        std::optional<Bytes> load(const QString& url)
        {
            Answer answer;
            m_loader.load(url.toStdString(), recordInto(answer));
            EXPECT_TRUE(answer.called) << "a file is read at once";
            return answer.jpeg;
        }

        QTemporaryDir m_folder;
        CoverArtLoader m_loader;
    };

    TEST_F(CoverArtFiles, DrawsThePictureIntoTheSquare)
    {
        expectStretchedSquare(load(write(QStringLiteral("cover.png"), twoColourPng())));
    }

    TEST_F(CoverArtFiles, GivesNothingForWhatIsNoPictureOrTooBigOrNoFile)
    {
        // The name says PNG, but the contents decide.
        EXPECT_FALSE(load(write(QStringLiteral("text.png"), "not a picture")));
        EXPECT_FALSE(load(QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("missing.png"))).toString()));
        EXPECT_FALSE(load(QUrl::fromLocalFile(m_folder.path()).toString())) << "a folder";

        QString fifo = m_folder.filePath(QStringLiteral("pipe"));
        // Opening a pipe for reading waits for a writer, and none comes here. A loader that simply
        // opened it would hang the test.
        ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        EXPECT_FALSE(load(QUrl::fromLocalFile(fifo).toString())) << "a pipe would block";

        // A valid picture followed by padding past the limit.
        QByteArray big = twoColourPng();
        // Pads to exactly maxBytes + 1, one byte over. The picture at the front is valid, so its
        // size is the reason for the refusal.
        big.append(QByteArray(CoverArtLoader::maxBytes + 1 - big.size(), '\0'));
        EXPECT_FALSE(load(write(QStringLiteral("big.png"), big)));
    }

    TEST_F(CoverArtFiles, DecodesAPictureEmbeddedInTheAddress)
    {
        expectStretchedSquare(
            load(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(twoColourPng().toBase64())));
    }

    TEST_F(CoverArtFiles, GivesNothingForOtherSchemesOrBrokenData)
    {
        QString png = QString::fromLatin1(twoColourPng().toBase64());
        // In order: an empty address, a scheme that is not supported, no scheme, data that is no
        // picture, characters outside base64, data not declared as base64, a type that is no
        // image, and an address without data. Most of them carry the valid picture or its name, so
        // the form of the address is what is being refused. Each must be answered at once, as
        // load() checks.
        for (const QString& url : { QString(), QStringLiteral("ftp://127.0.0.1/cover.png"), QStringLiteral("cover.png"),
                 QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("data:image/png;base64,") + png + "%%",
                 QStringLiteral("data:image/png,") + png, QStringLiteral("data:text/plain;base64,") + png,
                 QStringLiteral("data:image/png;base64") }) {
            SCOPED_TRACE(url.left(40).toStdString());
            EXPECT_FALSE(load(url));
        }
    }

    // Answers every request on loopback as its mode says.
    class PictureServer {
    public:
        enum class Mode {
            picture,
            notFound,
            tooBig,
            silent
        };

        // Listens on a free port picked by the system. Request and answer are handled in the event
        // loop, so the server works only while the test processes events.
        explicit PictureServer(Mode mode)
        {
            EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, mode] {
                while (auto* socket = m_server.nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, mode] {
                        // The blank line ends the request's headers. In silent mode the request is
                        // read and the connection stays open without an answer.
                        if (!socket->readAll().contains("\r\n\r\n") || mode == Mode::silent)
                            return;
                        if (mode == Mode::notFound) {
                            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                            return;
                        }
                        QByteArray body = twoColourPng();
                        // The picture plus maxBytes of padding exceeds the limit by the size of
                        // the picture, and Content-Length announces all of it.
                        if (mode == Mode::tooBig)
                            body.append(QByteArray(CoverArtLoader::maxBytes, '\0'));
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    });
                }
            });
        }

        std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/cover.png"; }

    private:
        QTcpServer m_server;
    };

    // The answer must not come from inside load(), even with the server on the same machine; it
    // arrives once events are processed.
    TEST(CoverArtDownload, FetchesThePictureInTheBackground)
    {
        PictureServer server(PictureServer::Mode::picture);
        CoverArtLoader loader;
        Answer answer;
        loader.load(server.url(), recordInto(answer));
        EXPECT_FALSE(answer.called) << "a download never answers before load returns";
        ASSERT_TRUE(waitFor(answer));
        expectStretchedSquare(answer.jpeg);
    }

    TEST(CoverArtDownload, GivesNothingForAnErrorOrMoreThanTheLimit)
    {
        for (auto mode : { PictureServer::Mode::notFound, PictureServer::Mode::tooBig }) {
            PictureServer server(mode);
            CoverArtLoader loader;
            Answer answer;
            loader.load(server.url(), recordInto(answer));
            ASSERT_TRUE(waitFor(answer));
            EXPECT_FALSE(answer.jpeg);
            // Giving up on a transfer and its ending must not each produce an answer.
            EXPECT_EQ(answer.calls, 1);
        }
    }

    TEST(CoverArtDownload, GivesUpOnAServerThatNeverAnswers)
    {
        PictureServer server(PictureServer::Mode::silent);
        CoverArtLoader loader;
        Answer answer;
        loader.load(server.url(), recordInto(answer));
        // The 15 s have to be longer than the loader's own time limit, which is what ends this
        // transfer.
        ASSERT_TRUE(waitFor(answer, 15s)) << "no answer within the transfer's time limit";
        EXPECT_FALSE(answer.jpeg);
    }

    // The Answer is declared outside the inner block, so it outlives the loader and a late call
    // would be recorded in it. Destroying the loader with a transfer under way must not even
    // report an empty result.
    TEST(CoverArtDownload, NeverAnswersAfterTheLoaderIsGone)
    {
        PictureServer server(PictureServer::Mode::silent);
        Answer answer;
        {
            CoverArtLoader loader;
            loader.load(server.url(), recordInto(answer));
            // Gives the request time to get going, so that the loader is destroyed in the middle
            // of a transfer.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        // Keeps processing events for 300 ms, since a late answer could only arrive through the
        // event loop.
        QDeadlineTimer quiet(300ms);
        while (!quiet.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(answer.called);
    }

} // namespace
} // namespace tessil
