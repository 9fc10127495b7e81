// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/Relocation.h"

#include "app/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <sys/types.h>

namespace tessil {

namespace {

    // The slash added after the cleaned folder keeps the match to whole names: "/opt/tessil" is
    // under "/opt", "/optional/tessil" is not. The path itself is compared as it stands, so
    // callers pass it already cleaned.
    bool under(const QString& path, const QString& folder)
    {
        return path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
    }

    // A build tree has its CMakeCache.txt in a folder above its programs.
    bool inBuildFolder(const QString& path)
    {
        // Climbs one folder at a time: for /home/u/build/app/tessil it looks in /home/u/build/app,
        // /home/u/build, /home/u and /home. The size test ends the walk at "/" or ".", whose own
        // path() would repeat forever.
        for (QString folder = QFileInfo(path).path(); folder.size() > 1; folder = QFileInfo(folder).path())
            if (QFileInfo::exists(folder + QStringLiteral("/CMakeCache.txt")))
                return true;
        return false;
    }

    // Written whole or not at all, into a folder no other user can change and never through a link; answers the
    // path written, or why nothing was.
    Result<QString, QString> writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
    {
        // The view carries an explicit size because a program's bytes contain zeros, at which a
        // plain C string would end.
        auto written = writePrivateFile(
            path.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), mode);
        if (!written)
            return fail(QString::fromStdString(written.error()));
        return QString::fromStdString(*written);
    }

    QString desktopEntry(const QString& program)
    {
        QString quoted = program;
        // The backslash has to come first; later it would double the backslashes just put before
        // the other characters.
        for (const char* special : { "\\", "\"", "`", "$" })
            quoted.replace(QLatin1String(special), QLatin1String("\\") + QLatin1String(special));
        // The entry's value is unescaped once as a string and once more as a quoted argument, so
        // each backslash is doubled again: a$b becomes a\$b, then a\\$b, and a single backslash
        // ends up as four.
        quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        // A lone percent sign would start a field code in Exec.
        quoted.replace(QLatin1String("%"), QLatin1String("%%"));
        return QStringLiteral("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tessil\n"
                              "GenericName=Remote control from your phone\n"
                              "Comment=Drive this computer from a paired phone\n"
                              "Exec=\"%1\"\n"
                              "Icon=app.tessil.Tessil\n"
                              "Terminal=false\n"
                              "Categories=Utility;\n"
                              "StartupWMClass=tessil\n"
                              "X-KDE-Wayland-Interfaces=org_kde_plasma_window_management,org_kde_kwin_fake_input\n")
            .arg(quoted);
    }

} // namespace

bool RelocationParts::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

void RelocationParts::askModally(QMessageBox& box)
{
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

// The parts hold Defaults by reference, so that object must outlive this one.
Relocation::Relocation(RelocationParts parts)
    : m_parts(std::move(parts))
{ }

// This lies in a folder that wouldOffer() excludes, which is why the installed copy doesn't ask
// again.
QString Relocation::destination() const
{
    return m_parts.home + QStringLiteral("/.local/bin/tessil");
}

bool Relocation::wouldOffer() const
{
    // Links are resolved first, so a link in a download folder to a program in /usr counts as
    // /usr. The result is empty when the file doesn't exist, and the cleaned path stands in.
    QString program = QFileInfo(m_parts.program).canonicalFilePath();
    if (program.isEmpty())
        program = QDir::cleanPath(m_parts.program);
    const QString home = m_parts.home;
    // The system's and the packages' places (Debian, Flatpak, Snap), and the user's own.
    for (const QString& place : { QStringLiteral("/usr"), QStringLiteral("/opt"), QStringLiteral("/app"),
             QStringLiteral("/snap"), home + QStringLiteral("/.local/bin"), home + QStringLiteral("/Applications") })
        if (under(program, place))
            return false;
    if (program.contains(QLatin1Char('\n')) || inBuildFolder(program))
        return false;
    // Only a stored boolean true counts as a refusal; a missing value or one of another type
    // leaves the offer open.
    auto declined = m_parts.defaults.value(declinedKey);
    return !(declined && declined->is_boolean() && declined->get<bool>());
}

bool Relocation::moveIfNeeded()
{
    if (!wouldOffer())
        return false;
    QMessageBox offer;
    offer.setWindowTitle(QStringLiteral("Tessil"));
    offer.setIcon(QMessageBox::Question);
    offer.setText(QStringLiteral("Install Tessil in your applications?"));
    offer.setInformativeText(QStringLiteral("It is running from a temporary place right now. Installed in your "
                                            "home folder it stays put, can open at login and is easy to find."));
    QPushButton* installButton = offer.addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    offer.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    offer.setDefaultButton(installButton);
    m_parts.ask(offer);
    // Anything but the Install button counts as a refusal, closing the box included, and is
    // remembered for later runs.
    if (offer.clickedButton() != installButton) {
        m_parts.defaults.setValue(declinedKey, true);
        return false;
    }
    auto installed = install();
    // A failed install stores no refusal, so the next run can offer again, and this one carries on
    // from where it is.
    if (!installed) {
        QMessageBox failure;
        failure.setWindowTitle(QStringLiteral("Tessil"));
        failure.setIcon(QMessageBox::Warning);
        failure.setTextFormat(Qt::PlainText);
        failure.setText(QStringLiteral("Couldn’t install the app"));
        failure.setInformativeText(
            QStringLiteral("Copy Tessil into ~/.local/bin yourself. (") + installed.error() + QStringLiteral(")"));
        failure.addButton(QMessageBox::Ok);
        m_parts.ask(failure);
        return false;
    }
    // A copy that does not start is not reported: this one quits all the same, as the copy is in place.
    m_parts.launch(*installed, m_parts.arguments);
    return true;
}

// The program goes first because the desktop entry needs the path it was really written to. The
// first error ends the work, and files written before it stay.
Result<QString, QString> Relocation::install()
{
    // An older copy is replaced in one step when the new one is complete, so a failed copy leaves it working; a
    // link in its place is replaced too, never written through to where it points.
    QFile source(m_parts.program);
    if (!source.open(QIODevice::ReadOnly))
        return fail(source.errorString());
    const QByteArray program = source.readAll();
    // readAll() returns whatever it got before an error, so without this check a truncated program
    // could replace a working copy.
    if (source.error() != QFile::NoError)
        return fail(source.errorString());
    auto target = writeFile(destination(), program, 0755);
    if (!target)
        return target;
    const QString share = m_parts.home + QStringLiteral("/.local/share");
    if (auto entry = writeFile(
            share + QStringLiteral("/applications/app.tessil.Tessil.desktop"), desktopEntry(*target).toUtf8(), 0644);
        !entry)
        return fail(entry.error());
    QFile icon(QStringLiteral(":/tessil/tessil-idle.svg"));
    // The icon comes from the program's own resources; if it can't be opened, the install still
    // succeeds without it.
    if (icon.open(QIODevice::ReadOnly)) {
        if (auto written = writeFile(
                share + QStringLiteral("/icons/hicolor/scalable/apps/app.tessil.Tessil.svg"), icon.readAll(), 0644);
            !written)
            return fail(written.error());
    }
    return target;
}

} // namespace tessil
