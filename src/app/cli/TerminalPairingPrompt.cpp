// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/TerminalPairingPrompt.h"

#include "terminal/TerminalText.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace tessil {

namespace {

    // No answer is longer; the rest of a longer line is skipped and the line counts as an unknown answer.
    constexpr std::size_t maxAnswer = 256;

    // For display only: "123456" is shown as "123 456", while answerElsewhere compares with the
    // code as it was given to show.
    std::string spacedCode(const std::string& code)
    {
        std::string safe = terminalSafeText(code);
        // Six digits read as two groups of three.
        if (safe.size() > 3)
            safe.insert(3, " ");
        return safe;
    }

    // Carriage return counts as a blank, so a line ending in CR LF still matches: " Yes\r" becomes
    // "yes". Only ASCII letters are lowered, whatever the locale. A line of blanks gives an empty
    // string, which answer ignores.
    std::string lowercaseTrimmed(std::string_view line)
    {
        constexpr std::string_view blanks = " \t\r\v\f";
        auto first = line.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            return {};
        line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        std::string result(line);
        std::transform(result.begin(), result.end(), result.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return result;
    }

} // namespace

TerminalPairingPrompt::TerminalPairingPrompt(int input, std::FILE* output, std::unique_ptr<WithdrawalTimer> timer)
    : m_input(input)
    , m_output(output)
    , m_withdrawal(std::move(timer))
{
    // A negative input means there is none: no notifier is made, and a request can end only
    // through answerElsewhere, hide, a newer question or the timer.
    m_inputEnded = m_input < 0;
    if (m_input >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_input, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readInput(); });
    }
}

TerminalPairingPrompt::~TerminalPairingPrompt() = default;

void TerminalPairingPrompt::show(
    const std::string& code, const std::string& device, std::function<void()> onPair, std::function<void()> onCancel)
{
    // A newer question replaces the pending one, whose callbacks are dropped uncalled.
    withdraw();
    // A line begun before this question is no answer to it.
    m_lineBeganEarlier = !m_partialLine.empty() || m_lineTooLong;
    m_request = Request { terminalQuotableName(device), device, code, std::move(onPair), std::move(onCancel) };
    // With no input left (a service's), the question says where it can be answered.
    print("Pair “" + m_request->device + "”? Code " + spacedCode(code)
        + (m_inputEnded ? " — answer with tessil approve or tessil deny" : " — type y to pair or n to cancel:"));
    // Here a withdrawal counts as a cancel: withdraw hands the request back, already out of
    // m_request, and its onCancel is called.
    m_withdrawal->start(withdrawal, [this] {
        if (auto request = withdraw(); request && request->onCancel)
            request->onCancel();
    });
}

void TerminalPairingPrompt::hide()
{
    // The returned request is discarded, so neither callback runs.
    withdraw();
}

std::optional<TerminalPairingPrompt::Request> TerminalPairingPrompt::withdraw()
{
    m_withdrawal->stop();
    auto request = std::exchange(m_request, std::nullopt);
    if (request)
        print("Pairing request from “" + request->device + "” withdrawn.");
    return request;
}

void TerminalPairingPrompt::readInput()
{
    char buffer[4096];
    // One read per notification: the descriptor is shared with the terminal and stays blocking.
    ssize_t count = ::read(m_input, buffer, sizeof buffer);
    // Nothing was read but the input has not ended: the notifier stays on and the next
    // notification tries again.
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // An ended input keeps reporting itself readable, so the notifier would go on firing if it
    // stayed enabled.
    if (count <= 0) {
        // End of input (or a broken one): nothing can answer any more. An unfinished last line is no answer.
        m_notifier->setEnabled(false);
        m_partialLine.clear();
        m_inputEnded = true;
        return;
    }
    std::string_view arrived(buffer, static_cast<std::size_t>(count));
    // A read may bring several lines or a piece of one: "ye" stays in m_partialLine until a later
    // "s\n" completes "yes".
    while (!arrived.empty()) {
        auto newline = arrived.find('\n');
        auto piece = arrived.substr(0, newline);
        if (!m_lineTooLong) {
            // With 200 characters held, 56 more still fit, but 57 drop the whole line, and the
            // rest is skipped up to its newline.
            if (m_partialLine.size() + piece.size() > maxAnswer) {
                m_lineTooLong = true;
                m_partialLine.clear();
            } else {
                m_partialLine += piece;
            }
        }
        if (newline == std::string_view::npos)
            break;
        arrived.remove_prefix(newline + 1);
        // "?" matches no answer, so a line that was too long makes answer ask again.
        std::string line = m_lineTooLong ? std::string("?") : std::exchange(m_partialLine, {});
        m_lineTooLong = false;
        // The flag is spent on the first line that ends after show; the line after it counts.
        if (!std::exchange(m_lineBeganEarlier, false))
            answer(line);
    }
}

void TerminalPairingPrompt::answer(std::string_view line)
{
    if (!m_request)
        return;
    std::string word = lowercaseTrimmed(line);
    if (word.empty())
        return;
    if (word == "y" || word == "yes") {
        conclude(true);
    } else if (word == "n" || word == "no") {
        print("Pairing request from “" + m_request->device + "” cancelled.");
        conclude(false);
    } else {
        print("Type y to pair “" + m_request->device + "” or n to cancel:");
    }
}

std::optional<ControlHandler::PairingRequest> TerminalPairingPrompt::pending() const
{
    if (!m_request)
        return std::nullopt;
    // Gives the name as it was sent, not the form made for printing.
    return ControlHandler::PairingRequest { m_request->sentDevice, m_request->code };
}

ControlHandler::PairingAnswer TerminalPairingPrompt::answerElsewhere(bool pair, const std::string& code)
{
    if (!m_request)
        return ControlHandler::PairingAnswer::nonePending;
    // An empty code answers whichever request is pending. A mismatch leaves the request and its
    // timer running.
    if (!code.empty() && code != m_request->code)
        return ControlHandler::PairingAnswer::otherCode;
    // Printed before conclude, which empties m_request and with it the name.
    print("Pairing request from “" + m_request->device + "” " + (pair ? "approved" : "denied")
        + " from another terminal.");
    conclude(pair);
    return ControlHandler::PairingAnswer::answered;
}

// Needs a pending request, as it is dereferenced unchecked; both callers test for one first.
void TerminalPairingPrompt::conclude(bool pair)
{
    m_withdrawal->stop();
    // Taken out before the callback runs, so a callback that calls show or hide finds no pending
    // request, and the function being run stays alive in the local copy.
    auto request = std::exchange(m_request, std::nullopt);
    auto& callback = pair ? request->onPair : request->onCancel;
    if (callback)
        callback();
}

void TerminalPairingPrompt::print(const std::string& line)
{
    std::fputs((line + "\n").c_str(), m_output);
    // Output that is not a terminal is usually buffered in blocks, and the question would
    // otherwise wait there unseen.
    std::fflush(m_output);
}

} // namespace tessil
