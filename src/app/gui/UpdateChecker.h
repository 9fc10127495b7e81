// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tessil {

// What the update feed says about the running version.
struct UpdateCheck {
    enum class Outcome {
        newer,
        current,
        failed,
    };
    Outcome outcome = Outcome::failed;
    QString version; // the feed's version
    QUrl page; // where to get it; empty unless http or https
    QString notes;
    QString error; // why the check failed, in plain words
};

// Checks on request whether a newer version than the running one exists, from a small JSON feed:
// {"version": "1.2.0", "url": "https://…", "notes": "…"}. It downloads and installs nothing. The feed and every
// redirect on the way are https, or plain http to this computer only; a check that has not ended by its
// deadline fails, however slowly the server keeps sending.
class UpdateChecker final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds deadline = std::chrono::seconds(15);

    UpdateChecker(QUrl feed, QString runningVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Reads the feed; done runs once on the main thread.
    void check(std::function<void(const UpdateCheck&)> done);
    // Reads the feed and tells the user in a dialog, in plain text only, with a button to the new version's page.
    void checkAndTell();

    static UpdateCheck read(const QByteArray& feed, const QString& runningVersion);
    // https anywhere, or plain http to this computer, where no one on the way could answer in the server's place.
    static bool allowedAddress(const QUrl& url);

    // The dialog of the last checkAndTell while it is open.
    QMessageBox* dialog() const { return m_dialog; }

private:
    void tell(const UpdateCheck& result);

    QUrl m_feed;
    QString m_running;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QPointer<QMessageBox> m_dialog;
};

} // namespace tessil
