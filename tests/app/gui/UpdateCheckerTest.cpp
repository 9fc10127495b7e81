// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/UpdateChecker.h"

#include "EventLoop.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace tessil {
namespace {

    // Answers every request on 127.0.0.1 with one HTTP response.
    class FeedServer {
    public:
        explicit FeedServer(QByteArray body, QByteArray status = "200 OK")
        {
            EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, body, status] {
                QTcpSocket* socket = m_server.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body, status] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            });
        }
        QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }

    private:
        QTcpServer m_server;
    };

    // Answers on 127.0.0.1 with headers that promise a feed and then one byte of it per interval, never
    // idle long enough for a transfer timeout.
    class TricklingServer {
    public:
        explicit TricklingServer(std::chrono::milliseconds interval)
        {
            EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, interval] {
                QTcpSocket* socket = m_server.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, interval] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
                    auto* drip = new QTimer(socket);
                    QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                    drip->start(interval);
                });
            });
        }
        QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }

    private:
        QTcpServer m_server;
    };

    // On 127.0.0.1: /feed.json answers with a redirect to the given address, /next.json with a feed. It is also
    // the application's proxy while it lives, so that a request to any other address, if one were made, would
    // reach it and be recorded here rather than leave this computer.
    class RedirectingServer {
    public:
        explicit RedirectingServer(QString target)
            : m_previousProxy(QNetworkProxy::applicationProxy())
        {
            EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
            QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_server.serverPort()));
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, target] {
                QTcpSocket* socket = m_server.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, target] {
                    const QByteArray request = socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray line = request.left(request.indexOf("\r\n"));
                    requests.push_back(line);
                    const QByteArray body = R"({"version": "1.2.0", "url": "https://tessil.app/"})";
                    if (line.contains("127.0.0.1") || line.startsWith("GET /")) {
                        if (line.contains("/feed.json "))
                            socket->write(
                                "HTTP/1.1 302 Found\r\nLocation: " + target.arg(m_server.serverPort()).toUtf8()
                                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        else
                            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    } else {
                        socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    }
                    socket->disconnectFromHost();
                });
            });
        }
        ~RedirectingServer() { QNetworkProxy::setApplicationProxy(m_previousProxy); }
        QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }

        std::vector<QByteArray> requests;

    private:
        QNetworkProxy m_previousProxy;
        QTcpServer m_server;
    };

    std::optional<UpdateCheck> check(const QUrl& feed)
    {
        UpdateChecker checker(feed, QStringLiteral("1.1.9"));
        std::optional<UpdateCheck> result;
        checker.check([&](const UpdateCheck& found) { result = found; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result;
    }

    TEST(UpdateCheckerTest, TellsWhetherTheFeedOffersANewerVersion)
    {
        using Outcome = UpdateCheck::Outcome;
        struct Case {
            const char* name;
            QByteArray body;
            Outcome outcome;
            QString page;
        };
        for (const Case& c : {
                 Case { "newer", R"({"version": "1.2.0", "url": "https://tessil.app/1.2.0", "notes": "Faster."})",
                     Outcome::newer, "https://tessil.app/1.2.0" },
                 Case { "newer by a part", R"({"version": "1.1.10", "url": "https://tessil.app/"})", Outcome::newer,
                     "https://tessil.app/" },
                 Case { "same", R"({"version": "1.1.9", "url": "https://tessil.app/"})", Outcome::current,
                     "https://tessil.app/" },
                 Case { "older", R"({"version": "1.0", "url": "https://tessil.app/"})", Outcome::current,
                     "https://tessil.app/" },
                 // A page that is no web page is never offered to open.
                 Case { "no web page", R"({"version": "2.0.0", "url": "file:///etc/passwd"})", Outcome::newer, "" },
                 Case { "not JSON", "<html>Sign in to the Wi-Fi</html>", Outcome::failed, "" },
                 Case { "no version", R"({"url": "https://tessil.app/"})", Outcome::failed, "" },
                 Case { "a version that is no number", R"({"version": "latest", "url": "https://tessil.app/"})",
                     Outcome::failed, "" },
             }) {
            SCOPED_TRACE(c.name);
            FeedServer feed(c.body);
            auto result = check(feed.url());
            ASSERT_TRUE(result);
            EXPECT_EQ(result->outcome, c.outcome);
            EXPECT_EQ(result->page.toString(), c.page);
            if (c.outcome == Outcome::failed) {
                EXPECT_EQ(result->error, QStringLiteral("The update information could not be read."));
            }
        }
    }

    TEST(UpdateCheckerTest, AnUnreachableServerIsSaidInPlainWords)
    {
        QUrl closed;
        {
            FeedServer gone("");
            closed = gone.url();
        }
        auto result = check(closed);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, UpdateCheck::Outcome::failed);
        EXPECT_TRUE(result->error.startsWith(QStringLiteral("The update server could not be reached: ")))
            << result->error.toStdString();

        FeedServer missing("not here", "404 Not Found");
        result = check(missing.url());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, UpdateCheck::Outcome::failed);
    }

    TEST(UpdateCheckerTest, TheDialogNamesTheNewVersionAndOffersItsPage)
    {
        FeedServer feed(R"({"version": "1.2.0", "url": "https://tessil.app/1.2.0", "notes": "<b>Bold</b> & new"})");
        UpdateChecker checker(feed.url(), QStringLiteral("1.1.9"));
        checker.checkAndTell();
        ASSERT_TRUE(waitUntil([&] { return checker.dialog() && checker.dialog()->isVisible(); }));
        QMessageBox& box = *checker.dialog();
        EXPECT_EQ(box.text(), QStringLiteral("Tessil 1.2.0 is available"));
        EXPECT_EQ(box.informativeText(), QStringLiteral("You have version 1.1.9.\n\n<b>Bold</b> & new"));
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        QStringList buttons;
        for (auto* button : box.buttons())
            buttons << button->text();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList { QStringLiteral("Later"), QStringLiteral("Open Download Page") }));
        box.close();
    }

    // A server's words, the HTTP reason phrase of an error included, are shown as they are: no live link, no
    // local image.
    TEST(UpdateCheckerTest, TheDialogShowsTheServersWordsAsPlainText)
    {
        const QByteArray markup
            = R"(<a href="file:///etc/passwd">Sign in</a><img src="/usr/share/pixmaps/debian-logo.png">)";
        struct Case {
            const char* name;
            QByteArray body;
            QByteArray status;
        };
        for (const Case& c : {
                 Case { "an error's reason phrase", "", "403 " + markup },
                 Case { "the notes",
                     R"({"version": "1.2.0", "url": "https://tessil.app/", "notes": ")"
                         + QByteArray(markup).replace('"', "\\\"") + R"("})",
                     "200 OK" },
             }) {
            SCOPED_TRACE(c.name);
            FeedServer feed(c.body, c.status);
            UpdateChecker checker(feed.url(), QStringLiteral("1.1.9"));
            checker.checkAndTell();
            ASSERT_TRUE(waitUntil([&] { return checker.dialog() && checker.dialog()->isVisible(); }));
            QMessageBox& box = *checker.dialog();
            EXPECT_TRUE(box.informativeText().contains(QString::fromUtf8(markup)))
                << box.informativeText().toStdString();
            int shown = 0;
            for (QLabel* label : box.findChildren<QLabel*>()) {
                if (label->text().isEmpty())
                    continue;
                ++shown;
                SCOPED_TRACE(label->text().toStdString());
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                EXPECT_FALSE(label->openExternalLinks());
            }
            EXPECT_GE(shown, 2);
            box.close();
        }
    }

    // The deadline holds for the whole check, not for each pause: a server that sends one byte every 3 s is given
    // up on, and the user told, when the 15 s are over.
    TEST(UpdateCheckerTest, AServerThatTricklesIsGivenUpOnAtTheDeadline)
    {
        TricklingServer feed(std::chrono::seconds(3));
        UpdateChecker checker(feed.url(), QStringLiteral("1.1.9"));
        QElapsedTimer clock;
        clock.start();
        checker.checkAndTell();
        ASSERT_TRUE(waitUntil([&] { return checker.dialog() && checker.dialog()->isVisible(); },
            UpdateChecker::deadline + std::chrono::seconds(5)));
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        // A coarse timer may end up to 5 % early.
        EXPECT_GE(elapsed, UpdateChecker::deadline * 94 / 100);
        EXPECT_LT(elapsed, UpdateChecker::deadline + std::chrono::seconds(2));
        std::printf("dialog after %lld ms\n", static_cast<long long>(elapsed.count()));
        EXPECT_EQ(checker.dialog()->informativeText(), QStringLiteral("The update server did not answer in time."));
        checker.dialog()->close();
    }

    // Plain http is allowed only to this computer, at every hop: a feed on this computer that sends the check on
    // to another address over plain http is refused before anything is sent there.
    TEST(UpdateCheckerTest, ARedirectIsFollowedOnlyWhereTheFeedMayBe)
    {
        {
            RedirectingServer feed(QStringLiteral("http://192.0.2.1/feed.json"));
            auto result = check(feed.url());
            ASSERT_TRUE(result);
            EXPECT_EQ(result->outcome, UpdateCheck::Outcome::failed);
            EXPECT_EQ(result->error,
                QStringLiteral("The update server sent the check on to http://192.0.2.1/feed.json, which is neither "
                               "https nor on this computer."));
            ASSERT_EQ(feed.requests.size(), 1u);
            EXPECT_TRUE(feed.requests[0].contains("/feed.json ")) << feed.requests[0].toStdString();
        }
        {
            RedirectingServer feed(QStringLiteral("http://127.0.0.1:%1/next.json"));
            auto result = check(feed.url());
            ASSERT_TRUE(result);
            EXPECT_EQ(result->outcome, UpdateCheck::Outcome::newer) << result->error.toStdString();
            EXPECT_EQ(feed.requests.size(), 2u);
        }
        // The feed's own address is held to the same rule.
        auto result = check(QUrl(QStringLiteral("http://192.0.2.1/feed.json")));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, UpdateCheck::Outcome::failed);
        EXPECT_EQ(result->error, QStringLiteral("The update address is neither https nor on this computer."));
    }

} // namespace
} // namespace tessil
