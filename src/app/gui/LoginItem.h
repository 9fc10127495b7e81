// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessil {

// Opening at login as an XDG autostart entry, tessil.desktop in the user's autostart folder, that starts this
// very program by its absolute path. It is offered only for a program that no other user can change or replace,
// since the entry runs whatever lies at that path at every login, and it is written only into a folder no other
// user can change. A failed change is logged on standard error as "Login item: …"; the state read afterwards is
// always the real one.
class LoginItem {
public:
    // The defaults: $XDG_CONFIG_HOME/autostart, and the running program's own path.
    LoginItem();
    LoginItem(QString autostartFolder, QString program);

    // The entry exists and is not hidden.
    bool enabled() const;
    // Why the entry cannot be switched on for this program, in plain words; empty when it can.
    QString whyUnavailable() const;
    // Writes (atomically) or removes the entry; answers the state afterwards.
    bool setEnabled(bool on);

    QString entryPath() const;

private:
    bool write();
    bool remove();

    QString m_folder;
    QString m_program;
};

} // namespace tessil
