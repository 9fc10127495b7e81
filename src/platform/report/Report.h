// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

#include <string>

namespace tessil {

// The program's lines about itself (what phones do is its output, not a report) go through Qt's logging, in one
// of these categories, to whichever sink the program installed (ReportSink). Lines of reportProgram speak in the
// program's own name; those of the other categories name their area at their start ("Screen peek: ...").
// Debug lines are off unless the user asks for them.
Q_DECLARE_LOGGING_CATEGORY(reportProgram)
Q_DECLARE_LOGGING_CATEGORY(reportScreen)
Q_DECLARE_LOGGING_CATEGORY(reportInput)
Q_DECLARE_LOGGING_CATEGORY(reportDesktop)

namespace report {

    // What stops the program or one of its services for good.
    void error(const std::string& line, const QLoggingCategory& category = reportProgram());
    // What does not work as it should, while the rest goes on.
    void warning(const std::string& line, const QLoggingCategory& category = reportProgram());
    // What the program does, once, that its user may want to know.
    void info(const std::string& line, const QLoggingCategory& category = reportProgram());
    // What helps to find a fault; shown with -v.
    void debug(const std::string& line, const QLoggingCategory& category = reportProgram());

} // namespace report

} // namespace tessil
