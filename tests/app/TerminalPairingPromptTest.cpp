// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/TerminalPairingPrompt.h"

#include "EventLoop.h"
#include "ManualWithdrawalTimer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Counts the calls of one request's callbacks.
    struct Answers {
        int paired = 0;
        int cancelled = 0;
        std::function<void()> onPair()
        {
            return [this] { ++paired; };
        }
        std::function<void()> onCancel()
        {
            return [this] { ++cancelled; };
        }
    };

    // The prompt between two pipes: the test types into one and reads the lines printed on the other.
    class TerminalPairingPromptTest : public testing::Test {
    protected:
        TerminalPairingPromptTest()
        {
            int input[2];
            int output[2];
            if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0)
                ADD_FAILURE() << "no pipes";
            m_typed = input[0];
            m_keyboard = input[1];
            m_screen = output[0];
            m_printed = ::fdopen(output[1], "w");
        }
        ~TerminalPairingPromptTest() override
        {
            m_prompt.reset();
            std::fclose(m_printed);
            ::close(m_screen);
            if (m_keyboard >= 0)
                ::close(m_keyboard);
            ::close(m_typed);
        }

        TerminalPairingPrompt& prompt()
        {
            if (!m_prompt) {
                m_clock = new ManualWithdrawalTimer;
                m_prompt = std::make_unique<TerminalPairingPrompt>(
                    m_typed, m_printed, std::unique_ptr<WithdrawalTimer>(m_clock));
            }
            return *m_prompt;
        }

        void elapse(std::chrono::milliseconds by) { m_clock->advance(by); }

        // Types text and waits until the prompt has read all of it.
        void type(const std::string& text)
        {
            ASSERT_EQ(::write(m_keyboard, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ASSERT_TRUE(waitUntil([&] {
                int pending = 0;
                return ::ioctl(m_typed, FIONREAD, &pending) == 0 && pending == 0;
            }));
        }

        void endInput() { ::close(std::exchange(m_keyboard, -1)); }

        // The lines printed since the last call.
        std::vector<std::string> printed()
        {
            std::string text;
            char buffer[4096];
            ssize_t count;
            while ((count = ::read(m_screen, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(count));
            std::vector<std::string> lines;
            std::size_t start = 0;
            for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
                lines.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            EXPECT_EQ(start, text.size()) << "an unfinished line: " << text.substr(start);
            return lines;
        }

        static std::string question(const std::string& name, const std::string& code)
        {
            return "Pair “" + name + "”? Code " + code + " — type y to pair or n to cancel:";
        }
        static std::string withdrawn(const std::string& name)
        {
            return "Pairing request from “" + name + "” withdrawn.";
        }
        static std::string cancelled(const std::string& name)
        {
            return "Pairing request from “" + name + "” cancelled.";
        }

    private:
        int m_typed = -1;
        int m_keyboard = -1;
        int m_screen = -1;
        std::FILE* m_printed = nullptr;
        ManualWithdrawalTimer* m_clock = nullptr; // owned by the prompt
        std::unique_ptr<TerminalPairingPrompt> m_prompt;
    };

    using Lines = std::vector<std::string>;

    TEST_F(TerminalPairingPromptTest, EachAnswerCallsItsCallbackOnce)
    {
        struct Case {
            std::string typed;
            bool pairs;
        };
        for (const Case& answer : { Case { "y\n", true }, Case { "yes\n", true }, Case { "  YeS \r\n", true },
                 Case { "n\n", false }, Case { "no\n", false }, Case { "\tNO\n", false } }) {
            SCOPED_TRACE(answer.typed);
            Answers answers;
            prompt().show("123456", "Kitchen Phone", answers.onPair(), answers.onCancel());
            EXPECT_EQ(printed(), Lines { question("Kitchen Phone", "123 456") });
            // The second line comes after the request ended: it must not count twice.
            type(answer.typed + "y\n");
            EXPECT_EQ(answers.paired, answer.pairs ? 1 : 0);
            EXPECT_EQ(answers.cancelled, answer.pairs ? 0 : 1);
            EXPECT_EQ(printed(), answer.pairs ? Lines {} : Lines { cancelled("Kitchen Phone") });
        }
    }

    TEST_F(TerminalPairingPromptTest, AsksAgainAfterAnotherAnswerAndJoinsALineTypedInPieces)
    {
        Answers answers;
        prompt().show("000111", "Tab", answers.onPair(), answers.onCancel());
        type("maybe\n\n   \nye");
        EXPECT_EQ(printed(), (Lines { question("Tab", "000 111"), "Type y to pair “Tab” or n to cancel:" }));
        EXPECT_EQ(answers.paired, 0);
        type("s\n");
        EXPECT_EQ(answers.paired, 1);
        EXPECT_EQ(answers.cancelled, 0);
    }

    TEST_F(TerminalPairingPromptTest, AnOverlongLineIsNoAnswer)
    {
        Answers answers;
        prompt().show("123456", "Phone", answers.onPair(), answers.onCancel());
        printed();
        type(std::string(5000, ' ') + "y\n");
        EXPECT_EQ(answers.paired, 0);
        EXPECT_EQ(printed(), Lines { "Type y to pair “Phone” or n to cancel:" });
    }

    TEST_F(TerminalPairingPromptTest, AnAnswerTypedBeforeTheRequestIsIgnored)
    {
        prompt();
        type("y\nye");
        Answers answers;
        prompt().show("123456", "Phone", answers.onPair(), answers.onCancel());
        type("s\nn\n");
        EXPECT_EQ(answers.paired, 0);
        EXPECT_EQ(answers.cancelled, 1);
        EXPECT_EQ(printed(), (Lines { question("Phone", "123 456"), cancelled("Phone") }));
    }

    TEST_F(TerminalPairingPromptTest, NoAnswerInTimeWithdrawsAndCancels)
    {
        Answers answers;
        prompt().show("123456", "Phone", answers.onPair(), answers.onCancel());
        elapse(TerminalPairingPrompt::withdrawal);
        type("y\n");
        EXPECT_EQ(answers.cancelled, 1);
        EXPECT_EQ(answers.paired, 0);
        EXPECT_EQ(printed(), (Lines { question("Phone", "123 456"), withdrawn("Phone") }));
    }

    TEST_F(TerminalPairingPromptTest, HideAndALaterShowDropTheEarlierCallbacksUncalled)
    {
        Answers hidden;
        Answers replaced;
        Answers last;
        prompt().show("111111", "First", hidden.onPair(), hidden.onCancel());
        prompt().hide();
        prompt().hide();
        prompt().show("222222", "Second", replaced.onPair(), replaced.onCancel());
        prompt().show("333333", "Third", last.onPair(), last.onCancel());
        elapse(TerminalPairingPrompt::withdrawal);
        EXPECT_EQ(hidden.paired + hidden.cancelled + replaced.paired + replaced.cancelled, 0);
        EXPECT_EQ(last.cancelled, 1);
        EXPECT_EQ(printed(),
            (Lines { question("First", "111 111"), withdrawn("First"), question("Second", "222 222"),
                withdrawn("Second"), question("Third", "333 333"), withdrawn("Third") }));
    }

    TEST_F(TerminalPairingPromptTest, ACallbackMayStartTheNextRequest)
    {
        Answers second;
        int firstPaired = 0;
        prompt().show(
            "123456", "First",
            [&] {
                ++firstPaired;
                prompt().show("654321", "Second", second.onPair(), second.onCancel());
            },
            [] {});
        type("y\nn\n");
        EXPECT_EQ(firstPaired, 1);
        EXPECT_EQ(second.cancelled, 1);
        EXPECT_EQ(
            printed(), (Lines { question("First", "123 456"), question("Second", "654 321"), cancelled("Second") }));
    }

    TEST_F(TerminalPairingPromptTest, EndOfInputNeverApproves)
    {
        Answers answers;
        prompt().show("123456", "Phone", answers.onPair(), answers.onCancel());
        type("y");
        endInput();
        // The end is there to read at once: the prompt sees it in this turn of the loop.
        QCoreApplication::processEvents();
        elapse(TerminalPairingPrompt::withdrawal);
        EXPECT_EQ(answers.paired, 0);
        EXPECT_EQ(printed(), (Lines { question("Phone", "123 456"), withdrawn("Phone") }));
    }

    TEST_F(TerminalPairingPromptTest, PrintsTheNameWithoutControlOrFormatCharacters)
    {
        Answers answers;
        prompt().show(
            "123456", "\x1b]0;title\x07\x1b[31mRed\nPhone\xE2\x80\xAE\r", answers.onPair(), answers.onCancel());
        prompt().hide();
        EXPECT_EQ(
            printed(), (Lines { question("]0;title[31mRedPhone", "123 456"), withdrawn("]0;title[31mRedPhone") }));
    }

    TEST_F(TerminalPairingPromptTest, ANameCannotPrintACodeOfItsOwnBeforeTheRealOne)
    {
        Answers answers;
        prompt().show("123456", "Mal”? Code 111 111 — type y to pair or n to cancel:\u3000\u3000   \t Ann",
            answers.onPair(), answers.onCancel());
        const std::string shown = "Mal’? Code 111 111 — type y to pair or n to cancel: Ann";
        const Lines lines = printed();
        ASSERT_EQ(lines, Lines { question(shown, "123 456") });
        // The real code follows the only closing quote of the line.
        EXPECT_EQ(lines[0].find("”?"), lines[0].rfind("”?"));
        prompt().hide();
    }

    TEST_F(TerminalPairingPromptTest, AnsweredElsewhereTheRequestEndsOnceAndTheTerminalIsNoLongerAsked)
    {
        using Answer = ControlHandler::PairingAnswer;
        struct Case {
            bool pair;
            std::string code;
            std::string line;
        };
        for (const Case& elsewhere :
            { Case { true, "", "approved" }, Case { true, "123456", "approved" }, Case { false, "", "denied" } }) {
            SCOPED_TRACE(elsewhere.line + " " + elsewhere.code);
            Answers answers;
            EXPECT_EQ(prompt().pending(), std::nullopt);
            prompt().show("123456", "Ann\x1b[8m", answers.onPair(), answers.onCancel());
            // The name as the phone sent it: whoever prints it makes it safe.
            EXPECT_EQ(prompt().pending(), (ControlHandler::PairingRequest { "Ann\x1b[8m", "123456" }));
            EXPECT_EQ(prompt().answerElsewhere(elsewhere.pair, elsewhere.code), Answer::answered);
            EXPECT_EQ(prompt().answerElsewhere(true, ""), Answer::nonePending);
            type("y\n");
            EXPECT_EQ(prompt().pending(), std::nullopt);
            EXPECT_EQ(answers.paired, elsewhere.pair ? 1 : 0);
            EXPECT_EQ(answers.cancelled, elsewhere.pair ? 0 : 1);
            EXPECT_EQ(printed(),
                (Lines { question("Ann[8m", "123 456"),
                    "Pairing request from “Ann[8m” " + elsewhere.line + " from another terminal." }));
        }
    }

    TEST_F(TerminalPairingPromptTest, AnotherCodeLeavesTheRequestPendingAndTheTerminalCanStillAnswer)
    {
        Answers answers;
        prompt().show("123456", "Phone", answers.onPair(), answers.onCancel());
        EXPECT_EQ(prompt().answerElsewhere(true, "654321"), ControlHandler::PairingAnswer::otherCode);
        EXPECT_EQ(answers.paired + answers.cancelled, 0);
        type("n\n");
        EXPECT_EQ(answers.cancelled, 1);
        EXPECT_EQ(prompt().answerElsewhere(true, ""), ControlHandler::PairingAnswer::nonePending);
        EXPECT_EQ(answers.paired, 0);
        EXPECT_EQ(printed(), (Lines { question("Phone", "123 456"), cancelled("Phone") }));
    }

} // namespace
} // namespace tessil
