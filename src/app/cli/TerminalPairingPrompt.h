// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/WithdrawalTimer.h"
#include "app/gui/PairingQuestion.h"

#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessil {

// Asks on a terminal: one line per request on output, the answer read as a line from input on the main
// thread. "y" or "yes" pairs, "n" or "no" cancels, in any case and between blanks; a blank line is ignored
// and any other answer asks again. Lines read while no request is pending are dropped, so an answer never
// reaches a later request. Once input ends nothing more is read, the question says to answer with the
// commands instead, and each request is withdrawn when its time runs out. When the pending request is answered from
// elsewhere, the prompt prints how it ended.
class TerminalPairingPrompt final : public PairingQuestion {
public:
    static constexpr std::chrono::milliseconds withdrawal = std::chrono::seconds(120);

    // input is read, never closed; output is written and flushed line by line.
    TerminalPairingPrompt(
        int input, std::FILE* output, std::unique_ptr<WithdrawalTimer> timer = std::make_unique<QtWithdrawalTimer>());
    ~TerminalPairingPrompt() override;

    TerminalPairingPrompt(const TerminalPairingPrompt&) = delete;
    TerminalPairingPrompt& operator=(const TerminalPairingPrompt&) = delete;

    void show(const std::string& code, const std::string& device, std::function<void()> onPair,
        std::function<void()> onCancel) override;
    void hide() override;

    std::optional<ControlHandler::PairingRequest> pending() const override;
    ControlHandler::PairingAnswer answerElsewhere(bool pair, const std::string& code) override;

private:
    struct Request {
        std::string device; // already safe to print
        std::string sentDevice;
        std::string code;
        std::function<void()> onPair;
        std::function<void()> onCancel;
    };

    void readInput();
    void answer(std::string_view line);
    // Ends the pending request and calls the answer's callback.
    void conclude(bool pair);
    // Ends the pending request, if any, with the withdrawn line; its callbacks are handed back uncalled.
    std::optional<Request> withdraw();
    void print(const std::string& line);

    int m_input;
    std::FILE* m_output;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<WithdrawalTimer> m_withdrawal;
    std::optional<Request> m_request;
    std::string m_partialLine;
    bool m_lineTooLong = false;
    bool m_lineBeganEarlier = false;
    bool m_inputEnded = false;
};

} // namespace tessil
