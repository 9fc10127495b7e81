// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/report/ReportSink.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {
namespace {

    // Checks the two decisions of the report sink: how a message is written, and which form a
    // stream gets. The first is a table, each case pairing a form, type, category and message with
    // the exact text expected from format(). The second uses a real pipe, whose device and inode
    // numbers form the identity string that formOf() compares with the stream it is given.
    struct FormatCase {
        // Becomes part of the test's name through the lambda at the end of the table, so it must
        // be unique and hold only characters Google Test accepts there.
        const char* name;
        ReportSink::Form form;
        QtMsgType type;
        std::string_view category;
        std::string_view message;
        std::string_view written;
    };

    class ReportSinkFormat : public testing::TestWithParam<FormatCase> { };

    TEST_P(ReportSinkFormat, WritesWholeLinesInTheReadersForm)
    {
        const auto& c = GetParam();
        EXPECT_EQ(ReportSink::format(c.form, c.type, c.category, c.message), c.written);
    }

    using Form = ReportSink::Form;
    // The plain form puts "tessil: " before the first line only and leaves out an area such as
    // tessil.screen. The journal form drops the category and starts each line with a priority by
    // type: critical 3, warning 4, info 6, debug 7. A newline at the end of the message adds no
    // empty line: "one\ntwo\n" gives two lines, not three.
    INSTANTIATE_TEST_SUITE_P(Lines, ReportSinkFormat,
        testing::Values(FormatCase { "TerminalProgramLine", Form::plain, QtWarningMsg, "tessil", "unavailable: input",
                            "tessil: unavailable: input\n" },
            FormatCase { "TerminalAreaLine", Form::plain, QtWarningMsg, "tessil.screen", "Screen peek: gone",
                "Screen peek: gone\n" },
            FormatCase {
                "TerminalDebugLine", Form::plain, QtDebugMsg, "tessil", "settings: /x", "tessil: settings: /x\n" },
            FormatCase {
                "JournalError", Form::journal, QtCriticalMsg, "tessil", "cannot listen", "<3>cannot listen\n" },
            FormatCase { "JournalWarning", Form::journal, QtWarningMsg, "tessil.screen", "Screen peek: gone",
                "<4>Screen peek: gone\n" },
            FormatCase { "JournalInfo", Form::journal, QtInfoMsg, "tessil", "desktop services: x11",
                "<6>desktop services: x11\n" },
            FormatCase { "JournalDebug", Form::journal, QtDebugMsg, "tessil.input", "sent", "<7>sent\n" },
            FormatCase { "JournalLinesEachWithPriority", Form::journal, QtWarningMsg, "tessil", "one\ntwo\n",
                "<4>one\n<4>two\n" },
            FormatCase { "TerminalNameOnceForSeveralLines", Form::plain, QtWarningMsg, "tessil", "one\ntwo",
                "tessil: one\ntwo\n" },
            FormatCase { "EmptyIsStillALine", Form::plain, QtInfoMsg, "tessil", "", "tessil: \n" }),
        [](const auto& tested) { return std::string(tested.param.name); });

    class ReportSinkForm : public testing::Test {
    protected:
        // Uses EXPECT because the fatal assertions return from the function, which a constructor
        // does not allow.
        ReportSinkForm()
        {
            EXPECT_EQ(::pipe(m_pipe), 0);
            struct stat status { };
            EXPECT_EQ(::fstat(m_pipe[1], &status), 0);
            // Decimal device and inode joined by a colon, for instance "12:3456".
            m_identity = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
        }
        ~ReportSinkForm() override
        {
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
        }

        // Stays -1 if pipe() fails, so that the destructor then closes no descriptor of somebody
        // else.
        int m_pipe[2] = { -1, -1 };
        std::string m_identity;
    };

    TEST_F(ReportSinkForm, TheJournalOnlyWhenTheStreamIsTheOneNamed)
    {
        EXPECT_EQ(ReportSink::formOf(m_pipe[1], m_identity.c_str()), Form::journal);
        EXPECT_EQ(ReportSink::formOf(m_pipe[1], nullptr), Form::plain);
        struct stat other { };
        // Shows that standard input is open, so the plain form expected next comes from a
        // different identity and not from a failed fstat.
        ASSERT_EQ(::fstat(STDIN_FILENO, &other), 0);
        EXPECT_EQ(ReportSink::formOf(STDIN_FILENO, m_identity.c_str()), Form::plain) << "another stream";
        EXPECT_EQ(ReportSink::formOf(-1, m_identity.c_str()), Form::plain) << "no stream";
        // With the identity "12:3456" these are the empty string, ":", "12:3456x", ":12:3456",
        // "12", "12:" and "-12:3456". The stream is the right one each time, so only strict
        // parsing of the whole string yields plain.
        for (std::string bad : { std::string(), std::string(":"), m_identity + "x", ":" + m_identity,
                 m_identity.substr(0, m_identity.find(':')), m_identity.substr(0, m_identity.find(':') + 1),
                 "-" + m_identity }) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(ReportSink::formOf(m_pipe[1], bad.c_str()), Form::plain);
        }
    }

} // namespace
} // namespace tessil
