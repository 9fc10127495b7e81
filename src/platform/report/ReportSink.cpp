// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/report/ReportSink.h"

#include <QLoggingCategory>

#include <cerrno>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {

namespace {

    ReportSink::Form installedForm = ReportSink::Form::plain;
    QtMessageHandler previousHandler = nullptr;

    bool isReportCategory(std::string_view category)
    {
        return category == "tessil" || category.starts_with("tessil.");
    }

    // sd-daemon's priorities.
    char priority(QtMsgType type)
    {
        switch (type) {
        case QtFatalMsg:
            return '2';
        case QtCriticalMsg:
            return '3';
        case QtWarningMsg:
            return '4';
        case QtInfoMsg:
            return '6';
        case QtDebugMsg:
            break;
        }
        return '7';
    }

    void writeWhole(const std::string& text)
    {
        std::size_t written = 0;
        while (written < text.size()) {
            ssize_t done = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return;
            written += std::size_t(done);
        }
    }

    void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        std::string_view category = context.category ? context.category : "";
        if (!isReportCategory(category)) {
            if (previousHandler)
                previousHandler(type, context, message);
            return;
        }
        writeWhole(ReportSink::format(installedForm, type, category, message.toStdString()));
    }

} // namespace

ReportSink::Form ReportSink::formOf(int fd, const char* journalStream)
{
    if (!journalStream)
        return Form::plain;
    std::string_view text = journalStream;
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return Form::plain;
    unsigned long long device = 0, inode = 0;
    auto deviceEnd = std::from_chars(text.data(), text.data() + colon, device);
    auto inodeEnd = std::from_chars(text.data() + colon + 1, text.data() + text.size(), inode);
    if (colon == 0 || deviceEnd.ec != std::errc() || deviceEnd.ptr != text.data() + colon || inodeEnd.ec != std::errc()
        || inodeEnd.ptr != text.data() + text.size() || colon + 1 == text.size())
        return Form::plain;
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return Form::plain;
    return static_cast<unsigned long long>(status.st_dev) == device
            && static_cast<unsigned long long>(status.st_ino) == inode
        ? Form::journal
        : Form::plain;
}

std::string ReportSink::format(Form form, QtMsgType type, std::string_view category, std::string_view message)
{
    std::string text;
    // A message of several lines is several lines in the journal too, each with its priority.
    std::size_t at = 0;
    do {
        auto end = message.find('\n', at);
        std::string_view line = message.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (form == Form::journal)
            text += { '<', priority(type), '>' };
        else if (category == "tessil" && at == 0)
            text += "tessil: ";
        text += line;
        text += '\n';
        at = end == std::string_view::npos ? message.size() : end + 1;
    } while (at < message.size());
    return text;
}

void ReportSink::install(Form form, bool verbose)
{
    installedForm = form;
    // Debug lines of the report categories are off unless asked for, and whatever QT_LOGGING_RULES says still wins.
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("tessil.debug=true\ntessil.*.debug=true"));
    QtMessageHandler previous = qInstallMessageHandler(handle);
    if (previous != handle)
        previousHandler = previous;
}

} // namespace tessil
