// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/report/Report.h"

namespace tessil {

Q_LOGGING_CATEGORY(reportProgram, "tessil", QtInfoMsg)
Q_LOGGING_CATEGORY(reportScreen, "tessil.screen", QtInfoMsg)
Q_LOGGING_CATEGORY(reportInput, "tessil.input", QtInfoMsg)
Q_LOGGING_CATEGORY(reportDesktop, "tessil.desktop", QtInfoMsg)

namespace report {

    // The line goes as an argument, never as the format: it may hold a phone's name or a service's answer.
    void error(const std::string& line, const QLoggingCategory& category)
    {
        qCCritical(category, "%s", line.c_str());
    }

    void warning(const std::string& line, const QLoggingCategory& category)
    {
        qCWarning(category, "%s", line.c_str());
    }

    void info(const std::string& line, const QLoggingCategory& category)
    {
        qCInfo(category, "%s", line.c_str());
    }

    void debug(const std::string& line, const QLoggingCategory& category)
    {
        qCDebug(category, "%s", line.c_str());
    }

} // namespace report

} // namespace tessil
