// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessil {

// Where the standard error of a child goes.
enum class ChildErrors {
    shown, // on the test's own standard error
    read, // as lines of the output
};

// A child process of the test with pipes to its standard input and output, given a system bus. Stopped
// with SIGTERM if it still runs when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::string& busAddress,
        ChildErrors errors = ChildErrors::shown)
    {
        // Both pipes are close-on-exec, but the copies made by dup2 are not, so the new program
        // keeps just its standard streams. If it inherited the write end of its own input,
        // closeInput() would never give it an end of file.
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            if (errors == ChildErrors::read)
                ::dup2(output[1], STDERR_FILENO);
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
            // The pointers borrow from arguments, which stays alive in the forked copy until
            // execvp replaces it. If execvp returns, it has failed, and the child ends with 127,
            // which exitStatus() then reports.
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent has closed its copy of the output's write end, so reading reports the end
        // once no process holds that end any more.
        m_input = input[1];
        m_output = output[0];
    }
    ~Child()
    {
        // Closing the input first lets a child that reads to end of file finish by itself.
        closeInput();
        if (m_pid > 0 && !exitStatus(std::chrono::milliseconds(0))) {
            ::kill(m_pid, SIGTERM);
            exitStatus(std::chrono::seconds(5));
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    // A copy would signal the same process and close the same descriptors a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line for which match holds, reading until the time is up; the lines passed over stay in
    // the transcript.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
        std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // m_next survives between calls, so each line is offered once. After lines A, B, C and
            // a match on B, the next wait starts at C. Lines already read are tried before the
            // time is checked.
            while (m_next < m_lines.size()) {
                const std::string& line = m_lines[m_next++];
                if (match(line))
                    return line;
            }
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0) || m_output < 0)
                return std::nullopt;
            pollfd ready { .fd = m_output, .events = POLLIN, .revents = 0 };
            // A timeout or an interrupting signal leads back to the top, where the remaining time
            // is worked out again.
            if (::poll(&ready, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(m_output);
                // The next pass returns nothing because of this value, without waiting out the
                // limit. Text after the last newline stays in m_pending and never becomes a line.
                m_output = -1;
                continue;
            }
            m_pending.append(buffer, std::size_t(got));
            // One read may end in the middle of a line: "ab\ncd" yields "ab" and keeps "cd" until
            // its newline arrives.
            for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, end));
                m_pending.erase(0, end + 1);
            }
        }
    }
    std::optional<std::string> waitForLine(
        const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return waitForLine([&](const std::string& candidate) { return candidate == line; }, limit);
    }

    // Holds only what waitForLine() has read so far, matched lines included; output still in the
    // pipe is absent.
    std::string transcript() const
    {
        std::string text;
        for (const std::string& line : m_lines)
            text += "  " + line + "\n";
        return text;
    }

    void closeInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        // Makes a second call harmless; the number could by then belong to another open
        // descriptor.
        m_input = -1;
    }

    bool running() { return m_pid > 0 && !exitStatus(std::chrono::milliseconds(0)); }

    // The exit status once the process has ended within the time given.
    std::optional<int> exitStatus(std::chrono::milliseconds limit)
    {
        // waitpid hands over a status only once, so it is kept for later calls.
        if (m_status)
            return m_status;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid) {
                // An exit with 3 gives 3, while an end by SIGTERM, signal 15, gives 128 + 15 =
                // 143.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            // Checked after waitpid, so a limit of zero still looks once.
            if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            ::usleep(10'000);
        }
    }

private:
    // Stays -1 if the pipes or the fork failed, which running() and the destructor take as no
    // child.
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::optional<int> m_status;
    std::string m_pending;
    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
};

} // namespace tessil
