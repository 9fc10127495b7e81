// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "server/Defaults.h"

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;

namespace tessil {

struct RelocationParts {
    Defaults& defaults;
    // The running program, and the home folder to install into.
    QString program;
    QString home;
    // The running program's arguments (without its name), which the installed copy is started with.
    QStringList arguments = {};
    // Runs the installed copy as a process of its own; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> launch = startDetached;
    // Shows a question or an alert and waits until the user has answered it.
    std::function<void(QMessageBox& box)> ask = askModally;

    static bool startDetached(const QString& program, const QStringList& arguments);
    static void askModally(QMessageBox& box);
};

// A copy of the program run from a place that may go away (a download, an unpacked archive) offers once to
// install itself for this user: the program in ~/.local/bin, its desktop entry and icon in ~/.local/share.
// Installs of the system and of packages, the installed copy itself and development builds are never asked
// about, nor is a user who answered "Not Now" once. Nothing is written into a folder that another user can change,
// and nothing through a link. The copy starts with the arguments this program was given.
class Relocation {
public:
    static constexpr std::string_view declinedKey = "declinedMoveToApplications";

    explicit Relocation(RelocationParts parts);

    // Asks if needed, and on consent installs and starts the copy: true when this process is to quit now,
    // false when the launch goes on.
    bool moveIfNeeded();

    bool wouldOffer() const;
    QString destination() const;

private:
    // The installed copy's path (its folders' links resolved), else the error's description.
    Result<QString, QString> install();

    RelocationParts m_parts;
};

} // namespace tessil
