// SPDX-License-Identifier: GPL-3.0-or-later
#include "Program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessil {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a child process with its three standard streams on pipes and gathers what it prints and
// how it ends. All reading and reaping is done by pump() in the calling thread: waitForLine(),
// remainingLines() and exitStatus() call it in loops and look at m_lines, m_pending, m_errors and
// m_status, which it fills. Nothing is read between such calls, so a child that prints more than a
// pipe holds can block until a later one. A descriptor field of -1 means closed or never opened,
// and m_next is the first line not yet handed out.
Program::Program(const std::string& networkNamespace, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment)
    : m_name(arguments.empty() ? std::string() : arguments.front())
{
    // Everything the child needs is made before the fork: after it only async-signal-safe calls are made.
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const std::string namespacePath = "/run/netns/" + networkNamespace;
    int netns = networkNamespace.empty() ? -1 : ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
    int input[2], output[2], errorOutput[2];
    if ((netns < 0 && !networkNamespace.empty()) || ::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0
        || ::pipe2(errorOutput, O_CLOEXEC) != 0) {
        m_errors = "cannot start " + m_name + " in " + namespacePath + ": " + std::strerror(errno);
        if (netns >= 0)
            ::close(netns);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errorOutput[1], STDERR_FILENO);
        // Entered after the streams are in place, so that a failure is reported in errors(), with
        // status 126.
        if (netns >= 0 && ::setns(netns, CLONE_NEWNET) != 0) {
            static const char failed[] = "the test cannot enter the network namespace\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, failed, sizeof failed - 1);
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // execve() returns only on failure. started() is true even then; the failure shows as
        // status 127.
        static const char failed[] = "the test cannot run the program\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    // The parent must give up its copies of the child's ends: while it held a write end, the pipe
    // would never reach end of file, for which exitStatus() waits.
    if (netns >= 0)
        ::close(netns);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errorOutput[1]);
    m_input = input[1];
    m_output = output[0];
    m_errorOutput = errorOutput[0];
    if (m_pid < 0) {
        m_errors = "cannot fork for " + m_name;
        return;
    }
    // Tells when the program ends, beside its pipes, in one poll.
    m_processHandle = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

Program::~Program()
{
    closeInput();
    // A child that has ended while another process still holds its outputs open also gives nothing
    // here; signal() then sends nothing, as m_status is set.
    if (m_pid > 0 && !exitStatus(0ms)) {
        signal(SIGTERM);
        if (!exitStatus(5s)) {
            signal(SIGKILL);
            exitStatus(5s);
        }
    }
    for (int descriptor : { m_output, m_errorOutput, m_processHandle }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void Program::pump(Clock::time_point deadline)
{
    for (;;) {
        // m_status is set once and ends the calls to waitpid(). An exit with 3 gives 3; an end by
        // SIGKILL, signal 9, gives 128 + 9 = 137.
        if (!m_status && m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::vector<pollfd> watched;
        for (int descriptor : { m_output, m_errorOutput })
            if (descriptor >= 0)
                watched.push_back({ .fd = descriptor, .events = POLLIN, .revents = 0 });
        // Left out once the child is reaped: the handle stays readable, so poll() would return at
        // once in every round.
        if (!m_status && m_processHandle >= 0)
            watched.push_back({ .fd = m_processHandle, .events = POLLIN, .revents = 0 });
        // A deadline already past is raised to 0, a look without waiting; a negative time would
        // make poll() wait without limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Without a process handle the end of the program is looked for every 10 ms.
        int wait = int(std::max<std::int64_t>(left.count(), 0));
        if (m_processHandle < 0 && !m_status)
            wait = std::min(wait, 10);
        // Nothing more can come, and poll() on an empty set would sleep until the deadline.
        if (watched.empty() && m_status)
            return;
        if (::poll(watched.data(), watched.size(), wait) <= 0)
            return;
        bool read = false;
        for (const pollfd& ready : watched) {
            if (ready.fd == m_processHandle || !(ready.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t got = ::read(ready.fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(ready.fd);
                (ready.fd == m_output ? m_output : m_errorOutput) = -1;
                continue;
            }
            read = true;
            if (ready.fd == m_errorOutput) {
                m_errors.append(buffer, std::size_t(got));
                continue;
            }
            m_pending.append(buffer, std::size_t(got));
            // Reading "ab", a newline and "cd" adds the line "ab" and leaves "cd" pending until
            // its own newline comes.
            for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, end));
                m_pending.erase(0, end + 1);
            }
        }
        // Returns once something came in; a wake-up for the program's end only goes round again to reap it.
        if (read)
            return;
    }
}

std::optional<std::string> Program::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (m_next < m_lines.size()) {
            const std::string& line = m_lines[m_next++];
            if (match(line))
                return line;
        }
        // Looked at after the lines on hand, so a limit of 0 still tests those but reads nothing
        // new. Last text without a newline stays in m_pending and is never offered to match.
        if (Clock::now() >= deadline || (m_output < 0 && m_status))
            return std::nullopt;
        pump(deadline);
    }
}

std::optional<std::string> Program::waitForLine(const std::string& line, std::chrono::milliseconds limit)
{
    return waitForLine([&](const std::string& candidate) { return candidate == line; }, limit);
}

std::vector<std::string> Program::remainingLines()
{
    for (std::size_t before = 0; before != m_lines.size() + m_pending.size() + m_errors.size();) {
        before = m_lines.size() + m_pending.size() + m_errors.size();
        pump(Clock::now());
    }
    std::vector<std::string> rest(m_lines.begin() + std::ptrdiff_t(m_next), m_lines.end());
    m_next = m_lines.size();
    return rest;
}

void Program::write(const std::string& text)
{
    if (m_input >= 0) {
        [[maybe_unused]] auto written = ::write(m_input, text.data(), text.size());
    }
}

void Program::closeInput()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

void Program::signal(int number)
{
    // The number of a reaped child may belong to another process, so nothing is sent once m_status
    // is set.
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, number);
}

std::optional<int> Program::exitStatus(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pump(deadline);
        // Open outputs may still bring text, so the status is held back until both are closed.
        if (m_status && m_output < 0 && m_errorOutput < 0)
            return m_status;
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}

std::string Program::output() const
{
    std::string text;
    for (const std::string& line : m_lines)
        text += line + "\n";
    return text + m_pending;
}

std::string Program::transcript() const
{
    std::string text = m_name + ", standard output:\n";
    for (const std::string& line : m_lines)
        text += "  " + line + "\n";
    if (!m_pending.empty())
        text += "  " + m_pending + " (no newline)\n";
    text += "standard error:\n" + m_errors;
    return text;
}

Outcome runToEnd(const std::string& networkNamespace, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::chrono::milliseconds limit)
{
    Program program(networkNamespace, arguments, environment);
    // A program that reads its input to the end would otherwise wait for it until the limit.
    program.closeInput();
    Outcome outcome;
    // When the time runs out, status keeps its -1 and the outputs hold what had come by then.
    if (auto status = program.exitStatus(limit))
        outcome.status = *status;
    outcome.out = program.output();
    outcome.err = program.errors();
    return outcome;
}

} // namespace tessil
