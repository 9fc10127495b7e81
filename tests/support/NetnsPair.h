// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TESSIL_NETNS_SCRIPT
#error "TESSIL_NETNS_SCRIPT must name scripts/netns-pair.sh"
#endif

namespace tessil {

// Runs a shell command line; its standard output and error go to output. True when it exits with 0.
inline bool runCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two network namespaces of this test's own, "<name>-a" and "<name>-b", joined by a veth pair "eth0" on
// both sides (a: 02:00:00:00:00:01 10.77.0.1/24, b: 02:00:00:00:00:02 10.77.0.2/24); see
// scripts/netns-pair.sh. The name holds the process id, so parallel runs never meet. Everything started for
// the pair is stopped and the namespaces are removed when the object goes.
class NetnsPair {
public:
    NetnsPair()
        : m_name("tessil-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++))
    {
        m_up = script("up", m_log);
    }
    ~NetnsPair()
    {
        std::string log;
        if (!script("down", log))
            ADD_FAILURE() << "cannot tear down the namespaces " << m_name << ": " << log;
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // False, with the reason in log(), when the namespaces could not be made.
    bool isUp() const { return m_up; }
    const std::string& log() const { return m_log; }

    std::string namespaceName(char side) const { return m_name + "-" + side; }

    // A subcommand of the script for this pair and one side ("bus", "avahi-start", "avahi-stop"); what it
    // printed in output.
    bool script(const std::string& command, char side, std::string& output)
    {
        return runCommand(scriptCommand(command) + " " + side, output);
    }

private:
    bool script(const std::string& command, std::string& output) { return runCommand(scriptCommand(command), output); }
    std::string scriptCommand(const std::string& command) const
    {
        return std::string(TESSIL_NETNS_SCRIPT) + " " + command + " " + m_name;
    }

    static inline std::atomic<int> s_count = 0;
    std::string m_name;
    bool m_up = false;
    std::string m_log;
};

// Runs work in a child process that has entered the network namespace, and hands back the text it returns;
// a child that cannot enter answers with the reason, prefixed "error: ".
inline std::string runInNamespace(const std::string& namespaceName, const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "error: no pipe";
    pid_t child = ::fork();
    if (child < 0)
        return "error: no fork";
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        int netns = ::open(("/run/netns/" + namespaceName).c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0 || ::setns(netns, CLONE_NEWNET) != 0)
            answer = "error: cannot enter the network namespace " + namespaceName;
        else
            answer = work();
        [[maybe_unused]] auto written = ::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, std::size_t(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

} // namespace tessil
