// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/UpdateChecker.h"

#include "app/Settings.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTimer>
#include <QVersionNumber>

#include <nlohmann/json.hpp>

namespace tessil {

namespace {

    // A feed is a few hundred bytes; anything much larger is not one.
    constexpr qint64 maxFeed = 64 * 1024;

    // Outcome::failed is the default of a new UpdateCheck, so only the reason has to be filled in.
    UpdateCheck failed(QString why)
    {
        UpdateCheck result;
        result.error = std::move(why);
        return result;
    }

    // Only plain dotted numbers ("1.2.0") compare; anything else is no version.
    QVersionNumber version(const QString& text)
    {
        // fromString stops at the first character that is not part of the number and reports its
        // place in end. "1.2.0-beta" stops at 5 of 10 characters and gives a null version, while
        // "1.2.0" is used up whole and counts.
        qsizetype end = 0;
        QVersionNumber number = QVersionNumber::fromString(text, &end);
        return end == text.size() ? number : QVersionNumber();
    }

} // namespace

// The network manager is a child of the checker, so it is destroyed with it.
UpdateChecker::UpdateChecker(QUrl feed, QString runningVersion, QObject* parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_running(std::move(runningVersion))
    , m_network(new QNetworkAccessManager(this))
{ }

// One rule serves both the feed's own address and every redirect hop in check.
bool UpdateChecker::allowedAddress(const QUrl& url)
{
    return feedAddressAllowed(url);
}

UpdateChecker::~UpdateChecker() = default;

// Works on the bytes alone, without the network. A missing or malformed version or url fails the
// whole read, while notes that are absent or not a string are just left out.
UpdateCheck UpdateChecker::read(const QByteArray& feed, const QString& runningVersion)
{
    const QString unreadable = QStringLiteral("The update information could not be read.");
    // With exceptions turned off, broken JSON comes back as a discarded value, which the is_object
    // test below turns away.
    nlohmann::json json = nlohmann::json::parse(feed.begin(), feed.end(), nullptr, false);
    if (!json.is_object() || !json.contains("version") || !json["version"].is_string() || !json.contains("url")
        || !json["url"].is_string())
        return failed(unreadable);
    UpdateCheck result;
    result.version = QString::fromStdString(json["version"].get<std::string>());
    if (auto notes = json.find("notes"); notes != json.end() && notes->is_string())
        result.notes = QString::fromStdString(notes->get<std::string>());
    // A page that is malformed, has no host or has another scheme leaves result.page empty. The
    // version is still reported, and tell then shows no download button.
    QUrl page(QString::fromStdString(json["url"].get<std::string>()), QUrl::StrictMode);
    if (page.isValid() && !page.host().isEmpty()
        && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
        result.page = page;
    const QVersionNumber offered = version(result.version);
    const QVersionNumber running = version(runningVersion);
    // A null version would still compare, and sort below real ones, so it must be caught before
    // the comparison.
    if (offered.isNull() || running.isNull())
        return failed(unreadable);
    // The comparison goes number by number, not by text: 1.10.0 is newer than 1.9.3. A feed older
    // than the running version counts as current.
    result.outcome = offered > running ? UpdateCheck::Outcome::newer : UpdateCheck::Outcome::current;
    return result;
}

// Starts one request and leaves its end to the finished handler. The deadline, the size limit and
// a refused redirect do not call done themselves: each marks the reply and aborts it, and the
// handler turns the mark into a message.
void UpdateChecker::check(std::function<void(const UpdateCheck&)> done)
{
    // Only one check runs at a time. Aborting makes the earlier reply emit finished, so the
    // earlier done still runs, with a failed result, before the new request starts.
    if (m_reply)
        m_reply->abort();
    if (!allowedAddress(m_feed)) {
        // Goes through the event loop so that done runs after check has returned, as it does for a
        // real reply. With this as context, it does not run once the checker is gone.
        QTimer::singleShot(0, this, [done = std::move(done)] {
            done(failed(QStringLiteral("The update address is neither https nor on this computer.")));
        });
        return;
    }
    QNetworkRequest request(m_feed);
    // Each hop is checked before it is followed, as the first address was.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& next) {
        if (allowedAddress(next)) {
            // Under the user-verified policy Qt waits for this signal before it requests the next
            // address.
            emit reply->redirectAllowed();
            return;
        }
        // The mark must be set before abort, which emits finished at once: the handler reads the
        // mark during that call. The same order holds for timedOut and tooLarge below.
        reply->setProperty("refusedRedirect", next.toString());
        reply->abort();
    });
    // The whole check has one deadline: a transfer timeout would wait forever for a server that sends a byte
    // now and then.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty("timedOut", true);
        reply->abort();
    });
    timer->start(deadline);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Looks at what has arrived, not at an announced length, so a server that states no size
        // is held to the limit too: 65536 bytes pass, 65537 abort.
        if (received > maxFeed) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        // The reply is still emitting this signal, so it may only be deleted later; m_reply turns
        // null by itself when that happens.
        reply->deleteLater();
        UpdateCheck result;
        // The marks are tested before error(), because an aborted reply also reports an error, and
        // its general text would hide the real reason.
        if (reply->property("tooLarge").toBool())
            result = failed(QStringLiteral("The update information could not be read."));
        else if (reply->property("timedOut").toBool())
            result = failed(QStringLiteral("The update server did not answer in time."));
        else if (const QString refused = reply->property("refusedRedirect").toString(); !refused.isEmpty())
            result = failed(QStringLiteral(
                "The update server sent the check on to %1, which is neither https nor on this computer.")
                                .arg(refused));
        else if (reply->error() != QNetworkReply::NoError)
            result = failed(QStringLiteral("The update server could not be reached: %1").arg(reply->errorString()));
        else
            result = read(reply->read(maxFeed + 1), m_running);
        done(result);
    });
}

void UpdateChecker::checkAndTell()
{
    check([this](const UpdateCheck& result) { tell(result); });
}

// Shows one dialog at a time: that of an earlier check is closed before the new one is built.
void UpdateChecker::tell(const UpdateCheck& result)
{
    if (m_dialog)
        m_dialog->close();
    auto* box = new QMessageBox;
    // The box has no parent and deletes itself when closed. m_dialog is a QPointer, so it then
    // becomes null and dialog() never returns a dead box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setTextFormat(Qt::PlainText);
    switch (result.outcome) {
    case UpdateCheck::Outcome::newer: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Tessil %1 is available").arg(result.version));
        QString detail = QStringLiteral("You have version %1.").arg(m_running);
        if (!result.notes.isEmpty())
            detail += QStringLiteral("\n\n") + result.notes;
        box->setInformativeText(detail);
        if (!result.page.isEmpty()) {
            QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            // The page is copied into the handler, since result is gone by the time the user
            // clicks.
            connect(open, &QPushButton::clicked, this, [page = result.page] { QDesktopServices::openUrl(page); });
            box->setDefaultButton(open);
        }
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        break;
    }
    case UpdateCheck::Outcome::current:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Tessil is up to date"));
        box->setInformativeText(QStringLiteral("Version %1 is the newest version.").arg(m_running));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheck::Outcome::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Can’t check for updates"));
        box->setInformativeText(result.error);
        box->addButton(QMessageBox::Ok);
        break;
    }
    // The informative text has a label of its own, which would take rich text (live links, local images) from
    // the feed's notes or a server's words in an error.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // This has to come after the texts are set, because the box creates the informative label
        // only when it is given such text.
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    m_dialog = box;
    // open returns at once, unlike exec, so the event loop is not nested and the box must live on
    // the heap.
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace tessil
