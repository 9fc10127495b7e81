// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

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
// {"version": "1.2.0", "url": "https://…", "notes": "…"}. It downloads and installs nothing.
class UpdateChecker final : public QObject {
    Q_OBJECT

public:
    UpdateChecker(QUrl feed, QString runningVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Reads the feed; done runs once on the main thread.
    void check(std::function<void(const UpdateCheck&)> done);
    // Reads the feed and tells the user in a dialog, with a button to the new version's page.
    void checkAndTell();

    static UpdateCheck read(const QByteArray& feed, const QString& runningVersion);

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
