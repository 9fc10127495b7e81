// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessil {

// A program of the test's own, run inside a network namespace (none: the test's own) with exactly the environment
// given. Its standard
// output is read as lines, its standard error kept whole; its standard input stays open until closeInput(). A
// program still running when the object goes gets SIGTERM, and SIGKILL if it has not ended five seconds later.
class Program {
public:
    Program(const std::string& networkNamespace, const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False, with the reason in errors(), when the program could not be started.
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The next line of standard output for which match holds, read until the time is up; the lines passed over
    // stay in the transcript.
    std::optional<std::string> waitForLine(
        const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit);
    std::optional<std::string> waitForLine(const std::string& line, std::chrono::milliseconds limit);
    // The lines after those already waited for, with all that has come in by now.
    std::vector<std::string> remainingLines();

    void write(const std::string& text);
    void closeInput();
    void signal(int number);

    // The exit status once the program has ended and closed its output within the time given; 128 + the signal
    // for a program a signal ended.
    std::optional<int> exitStatus(std::chrono::milliseconds limit);

    const std::vector<std::string>& lines() const { return m_lines; }
    const std::string& errors() const { return m_errors; }
    // The standard output as read so far.
    std::string output() const;
    // Both outputs as read so far, for failure messages.
    std::string transcript() const;

private:
    // Reads what has come and reaps the program once it ends; waits at most until the deadline for anything.
    void pump(std::chrono::steady_clock::time_point deadline);

    std::string m_name;
    pid_t m_pid = -1;
    int m_processHandle = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errorOutput = -1;
    std::optional<int> m_status;
    std::string m_pending;
    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    std::string m_errors;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end with no input; status -1 when it did not end within the time.
Outcome runToEnd(const std::string& networkNamespace, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::chrono::milliseconds limit);

} // namespace tessil
