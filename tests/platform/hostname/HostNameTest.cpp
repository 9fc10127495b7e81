// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hostname/HostName.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessil {
namespace {

    // Checks how the pretty name is read out of machine-info text, and how localHostName falls
    // back from that name to the kernel's host name and then to "Computer". The parser is tested
    // with a table of inputs and expected names; the fallbacks are tested with files written into
    // a scratch folder. The last fallback needs an empty kernel host name, so it runs in a forked
    // child that sends its answer back through a pipe.
    struct PrettyCase {
        const char* name;
        std::string_view machineInfo;
        std::string_view pretty;
    };

    class PrettyHostNameTest : public testing::TestWithParam<PrettyCase> { };

    TEST_P(PrettyHostNameTest, UndoesShellQuoting)
    {
        EXPECT_EQ(prettyHostName(GetParam().machineInfo), GetParam().pretty);
    }

    // Segments with different quoting join into one value: one' two '"three" is one, then " two ",
    // then three. Within double quotes a backslash is dropped only before a quote, a backslash, a
    // dollar sign or a backtick, so \z stays as it is; within single quotes nothing is unescaped.
    // No assignment gives an empty name.
    INSTANTIATE_TEST_SUITE_P(MachineInfo, PrettyHostNameTest,
        testing::Values(PrettyCase { "Plain", "PRETTY_HOSTNAME=Workshop\n", "Workshop" },
            PrettyCase { "DoubleQuoted", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop" },
            PrettyCase { "SingleQuoted", "PRETTY_HOSTNAME='Say \"hi\" \\n'\n", "Say \"hi\" \\n" },
            PrettyCase {
                "EscapesInDoubleQuotes", R"(PRETTY_HOSTNAME="a \"b\" \\ \$HOME \` \z")", R"(a "b" \ $HOME ` \z)" },
            PrettyCase { "EscapesOutsideQuotes", R"(PRETTY_HOSTNAME=Big\ Box\")", "Big Box\"" },
            PrettyCase { "JoinedSegments", "PRETTY_HOSTNAME=one' two '\"three\"\n", "one two three" },
            PrettyCase { "UnquotedBlanksAround", "PRETTY_HOSTNAME= \tDesk  \t\r\n", "Desk" },
            PrettyCase { "QuotedBlanksKept", "PRETTY_HOSTNAME=\" Desk \"\n", " Desk " },
            PrettyCase { "Utf8", "PRETTY_HOSTNAME=\"Zoë’s Rechner\"\n", "Zoë’s Rechner" },
            PrettyCase { "AmongOtherKeys",
                "# written by hostnamectl\n; another comment\nCHASSIS=laptop\n  PRETTY_HOSTNAME = "
                "\"Den\"\nICON_NAME=x\n",
                "Den" },
            PrettyCase { "LastAssignmentWins", "PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second", "Second" },
            PrettyCase { "CommentedOut", "#PRETTY_HOSTNAME=Old\n", "" },
            PrettyCase { "OtherKeyOnly", "PRETTY_HOSTNAME_X=No\nDEPLOYMENT=production\n", "" },
            PrettyCase { "LineWithoutEquals", "PRETTY_HOSTNAME\nnext=PRETTY_HOSTNAME=x\n", "" },
            PrettyCase { "Empty", "", "" }),
        [](const testing::TestParamInfo<PrettyCase>& tested) { return tested.param.name; });

    class LocalHostNameTest : public testing::Test {
    protected:
        // Every call writes the same file and replaces its contents, so a path returned earlier
        // then leads to the newer text.
        std::string machineInfo(std::string_view contents)
        {
            auto path = m_scratch.path() / "machine-info";
            std::ofstream(path, std::ios::binary) << contents;
            return path;
        }

        ScratchFolder m_scratch;
    };

    std::string kernelName()
    {
        // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
        // terminated even if it is cut short.
        char name[256] = {};
        EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
        return name;
    }

    TEST_F(LocalHostNameTest, PrefersThePrettyName)
    {
        EXPECT_EQ(localHostName(machineInfo("PRETTY_HOSTNAME=\"Living Room PC\"\n")), "Living Room PC");
    }

    TEST_F(LocalHostNameTest, FallsBackToTheKernelName)
    {
        // With an empty kernel name localHostName would go on to "Computer", and the comparisons
        // below would fail for an unrelated reason.
        ASSERT_FALSE(kernelName().empty());
        EXPECT_EQ(localHostName((m_scratch.path() / "absent").string()), kernelName());
        EXPECT_EQ(localHostName(machineInfo("PRETTY_HOSTNAME=\n")), kernelName());
        // The parser keeps quoted blanks, so it is localHostName that must treat a name of blanks
        // alone as none.
        EXPECT_EQ(localHostName(machineInfo("PRETTY_HOSTNAME=\"  \"\n")), kernelName());
    }

    TEST_F(LocalHostNameTest, ComputerWhenNeitherNameIsSet)
    {
        // An empty kernel host name only exists in a UTS namespace of its own, made in a child.
        std::string path = machineInfo("CHASSIS=desktop\n");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The new namespace and the emptied host name belong to the child alone; the test process
        // keeps its own.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            std::string answer = "cannot make a UTS namespace with an empty host name";
            // A new UTS namespace needs privileges. Where it is refused, the text set above is
            // sent instead and shows up in the parent's failed comparison.
            if (::unshare(CLONE_NEWUTS) == 0 && ::sethostname("", 0) == 0)
                answer = localHostName(path);
            [[maybe_unused]] auto written = ::write(pipeFds[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string answer;
        char buffer[256];
        // The read returns 0 only once no write end is open, which is why the parent closed its
        // own copy first; the child's closes as it exits.
        for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, std::size_t(got));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(answer, "Computer");
    }

} // namespace
} // namespace tessil
