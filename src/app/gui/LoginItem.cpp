// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/LoginItem.h"

#include "app/PrivateFile.h"
#include "platform/desktop/XdgDirectories.h"
#include "platform/report/Report.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace tessil {

namespace {

    void log(const QString& why)
    {
        report::warning("Login item: " + why.toStdString(), reportDesktop());
    }

    // The program as one argument of an Exec key: quoted, with the quoting escapes and then the escapes of
    // a desktop file's strings applied; a % is doubled as field codes require.
    QString execArgument(const QString& program)
    {
        QString quoted;
        for (QChar c : program) {
            // First layer of escapes, for the quoted argument: in /opt/a$b the $ becomes \$.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        // Second layer, for the file's string values. It has to follow the loop, because it must
        // double the backslashes the loop added as well: \$ becomes \\$, and a backslash in the
        // path itself ends up as four.
        quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        quoted.replace(QLatin1String("%"), QLatin1String("%%"));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }

    // A line break in the path would end the Exec line and let the rest be read as another key. An
    // empty text answers false, so callers test for emptiness themselves.
    bool hasLineBreakOrControl(const QString& text)
    {
        for (QChar c : text)
            if (c.category() == QChar::Other_Control)
                return true;
        return false;
    }

} // namespace

LoginItem::LoginItem()
    : LoginItem(
        QString::fromStdString(xdgConfigHome()) + QStringLiteral("/autostart"), QCoreApplication::applicationFilePath())
{ }

LoginItem::LoginItem(QString autostartFolder, QString program)
    : m_folder(std::move(autostartFolder))
    , m_program(std::move(program))
{ }

QString LoginItem::entryPath() const
{
    return m_folder + QStringLiteral("/tessil.desktop");
}

bool LoginItem::enabled() const
{
    // An entry that is missing or cannot be read counts as off.
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Keys count only below the [Desktop Entry] header; a Hidden key in another group, or before
    // any header, is passed over.
    bool inMainGroup = false;
    while (!file.atEnd()) {
        // Trimming takes off the line's end, and trimming each side of the first "=" below lets
        // "Hidden = true" match as "Hidden=true" does.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("Hidden")
            && line.section(QLatin1Char('='), 1).trimmed() == QLatin1String("true"))
            return false;
    }
    return true;
}

bool LoginItem::setEnabled(bool on)
{
    // Acts only on a difference, so switching off an absent entry logs no failed removal, and an
    // entry already on keeps its contents. A hidden entry reads as off, so switching it on writes
    // it anew without the Hidden key.
    if (on != enabled())
        on ? write() : remove();
    return enabled();
}

QString LoginItem::whyUnavailable() const
{
    // Tested first, so an empty path never reaches the permission check.
    if (m_program.isEmpty() || hasLineBreakOrControl(m_program))
        return QStringLiteral("This program’s path cannot be written into a desktop entry.");
    if (const std::string why = whyOthersCanChange(m_program.toStdString()); !why.empty())
        return QStringLiteral("Tessil can’t open at login from where it runs: %1. Install it in your applications "
                              "first.")
            .arg(QString::fromStdString(why));
    return {};
}

bool LoginItem::write()
{
    if (const QString why = whyUnavailable(); !why.isEmpty()) {
        log(why);
        return false;
    }
    // The path that was checked, with no link left in it that could later lead elsewhere.
    const QString program = QFileInfo(m_program).canonicalFilePath();
    // The canonical path is empty when the file no longer exists, and a link's target may hold
    // control characters that the link's own path did not, so the test is made again on the
    // resolved path.
    if (program.isEmpty() || hasLineBreakOrControl(program)) {
        log(QStringLiteral("this program’s path cannot be written into a desktop entry"));
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tessil\n"
                                         "Comment=Drive this computer from a paired phone\n"
                                         "Exec=%1\n"
                                         "Icon=app.tessil.Tessil\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execArgument(program));
    const QByteArray bytes = entry.toUtf8();
    auto written = writePrivateFile(entryPath().toStdString(), std::string_view(bytes.constData(), bytes.size()), 0644);
    if (!written) {
        log(QString::fromStdString(written.error()));
        return false;
    }
    return true;
}

bool LoginItem::remove()
{
    QFile file(entryPath());
    // Removing an entry that is already gone fails too and is logged; setEnabled avoids this by
    // asking enabled first.
    if (!file.remove()) {
        log(file.errorString());
        return false;
    }
    return true;
}

} // namespace tessil
