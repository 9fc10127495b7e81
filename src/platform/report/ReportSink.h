// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>

namespace tessil {

// Writes the lines of the program's report categories to standard error, each whole in one write, in the form
// its reader expects: on a terminal or in a file the lines as they have always read, the program's own prefixed
// with its name; into the journal (systemd names the stream in JOURNAL_STREAM) each line with its priority
// and without the name, which the journal records by itself. Messages of other categories (Qt's own) are left
// to the handler that was there before.
class ReportSink {
public:
    enum class Form {
        plain,
        journal
    };

    // journal when fd is the very stream JOURNAL_STREAM ("DEVICE:INODE") names; a child whose standard error
    // was sent elsewhere inherits the variable, and writes plain lines.
    static Form formOf(int fd, const char* journalStream);

    // What is written for one message of the given category: one or more whole lines.
    static std::string format(Form form, QtMsgType type, std::string_view category, std::string_view message);

    // From here on, for the whole process; verbose shows the debug lines too.
    static void install(Form form, bool verbose);
};

} // namespace tessil
