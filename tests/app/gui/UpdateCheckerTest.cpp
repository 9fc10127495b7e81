// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateChecker.h"

#include "EventLoop.h"

#include <QAbstractButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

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

} // namespace
} // namespace tessil
