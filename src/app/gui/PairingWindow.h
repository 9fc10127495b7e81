// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/WithdrawalTimer.h"
#include "app/gui/PairingQuestion.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace tessil {

class CodeView;

// The pairing question as a small panel above every window, on every workspace, that leaves the keyboard with
// the application the user works in: the phone's name, the code in boxes, Cancel and Pair. The keyboard
// reaches the panel only once the user clicks it; then Return pairs and Escape cancels.
class PairingWindow final : public PairingQuestion {
public:
    static constexpr std::chrono::milliseconds withdrawal = std::chrono::seconds(120);

    explicit PairingWindow(std::unique_ptr<WithdrawalTimer> timer = std::make_unique<QtWithdrawalTimer>());
    ~PairingWindow() override;

    PairingWindow(const PairingWindow&) = delete;
    PairingWindow& operator=(const PairingWindow&) = delete;

    void show(const std::string& code, const std::string& device, std::function<void()> onPair,
        std::function<void()> onCancel) override;
    void hide() override;
    std::optional<ControlHandler::PairingRequest> pending() const override;
    ControlHandler::PairingAnswer answerElsewhere(bool pair, const std::string& code) override;

    // The panel once the first show made it; it is kept, hidden, between requests.
    QWidget* panel() const;

private:
    class Panel;

    void answer(bool pair);

    std::unique_ptr<WithdrawalTimer> m_timer;
    std::unique_ptr<Panel> m_panel;
    std::function<void()> m_onPair;
    std::function<void()> m_onCancel;
    std::optional<ControlHandler::PairingRequest> m_pending;
};

} // namespace tessil
