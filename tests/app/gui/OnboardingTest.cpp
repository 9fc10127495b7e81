// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/LoginItem.h"
#include "app/gui/OnboardingWindow.h"
#include "app/gui/QrCode.h"

#include "DesktopHelper.h"
#include "PrivateScratchFolder.h"
#include "ServerFixture.h"

#include <QCheckBox>
#include <QWindow>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // The onboarding window over a real server and its fakes, read and pressed through AT-SPI.
    class OnboardingTest : public ServerFixture {
    protected:
        // The base set-up comes first because the parts below dereference server. Onboarding is
        // only built here, and each test decides when to show it.
        void SetUp() override
        {
            ServerFixture::SetUp();
            ASSERT_TRUE(desktop.started);
            onboarding = std::make_unique<Onboarding>(OnboardingParts {
                .server = *server,
                .defaults = defaults,
                .loginItem = loginItem,
                .productPage = QUrl(QStringLiteral("https://tessil.app/get")),
                .whatIsMissing =
                    [] {
                        // This text is expected word for word in stepOneToDo, so the two must be
                        // changed together.
                        return std::string(
                            "This display has no XTEST extension: start Tessil in an X session that has it.");
                    },
                .promptForAccessibility = [this] { ++prompts; },
            });
        }

        // Returns once the window system has exposed the window, since a press or a screenshot
        // needs it on the screen. The native handle can still be null right after show(), so it is
        // tested first.
        void show()
        {
            onboarding->show();
            ASSERT_TRUE(waitUntil([&] { return window().windowHandle() && window().windowHandle()->isExposed(); }));
        }

        // Valid only after show(), because there may be no window before it.
        QWidget& window() { return *onboarding->window(); }

        // Waits until assistive technology sees every one of the names, and none of the absent ones.
        bool reads(const std::vector<QString>& names, const std::vector<QString>& absent = {})
        {
            // Kept outside the polling function so that the last answer is still there to be
            // listed when the wait fails.
            QJsonArray objects;
            const bool seen = waitUntil(
                [&] {
                    objects = desktop.accessibles();
                    auto has = [&](const QString& name) {
                        for (const auto& object : objects)
                            if (object.toObject()["name"].toString() == name)
                                return true;
                        return false;
                    };
                    // Both conditions are checked on the same snapshot. A window that already
                    // shows the new text but still has the old button is not accepted, and polling
                    // goes on.
                    return std::all_of(names.begin(), names.end(), has)
                        && std::none_of(absent.begin(), absent.end(), has);
                },
                std::chrono::seconds(3));
            if (!seen) {
                std::string shown;
                for (const auto& object : objects)
                    shown += "\n  " + object.toObject()["role"].toString().toStdString() + ": "
                        + object.toObject()["name"].toString().toStdString();
                ADD_FAILURE() << "assistive technology reads:" << shown;
            }
            return seen;
        }

        DesktopHelper desktop;
        PrivateScratchFolder home;
        // Built from home.path(), so home must stay declared above it.
        LoginItem loginItem { QString::fromStdString(home.path().string()) + "/autostart", TESSIL_EXECUTABLE };
        // Declared after loginItem and therefore destroyed before it, so the window goes before
        // the item it was given.
        std::unique_ptr<Onboarding> onboarding;
        int prompts = 0;
    };

    // Each step is read as one sentence made of its number, state, title and explanation. The
    // explanation of this one comes from whatIsMissing.
    const QString stepOneToDo = QStringLiteral("Step 1, to do: Let it control this computer. This display has no XTEST "
                                               "extension: start Tessil in an X session that has it.");
    const QString stepOneDone
        = QStringLiteral("Step 1, done: Let it control this computer. Tessil can move the pointer and type here.");
    // The two texts for step two differ in nothing but the state.
    const QString stepTwoToDo = QStringLiteral(
        "Step 2, to do: Get the phone app. Point your phone’s camera at the code, or go to tessil.app on your phone.");
    const QString stepTwoDone = QStringLiteral(
        "Step 2, done: Get the phone app. Point your phone’s camera at the code, or go to tessil.app on your phone.");
    const QString stepThreeToDo
        = QStringLiteral("Step 3, to do: Pair your phone. Open the app on your phone, on the same Wi-Fi, and tap "
                         "“Studio”. A code appears on both screens: if they match, click Pair here.");

    TEST_F(OnboardingTest, EachStepTurnsDoneAsTheServerChanges)
    {
        trust.value = false;
        // The first reading must not catch the window while the server still reports the earlier
        // trust.
        ASSERT_TRUE(waitUntil([&] { return !server->trusted(); }));
        show();
        ASSERT_TRUE(reads({ QStringLiteral("Welcome to Tessil"), stepOneToDo, stepTwoToDo, stepThreeToDo,
            QStringLiteral("What’s Missing…"), QStringLiteral("QR code for https://tessil.app/get"),
            QStringLiteral("Waiting for your phone"), QStringLiteral("Finish Later"),
            QStringLiteral("Screen peek is allowed.") }));
        saveScreenshot(window(), QStringLiteral("onboarding-fresh"));
        ASSERT_TRUE(desktop.press(QStringLiteral("push button"), QStringLiteral("What’s Missing…")));
        // The press is answered separately from the callback, so the count is waited for rather
        // than read at once.
        EXPECT_TRUE(waitUntil([&] { return prompts == 1; }));

        trust.value = true;
        // Trust completes step one alone and takes its button away. With two steps left, the main
        // button still says Finish Later.
        EXPECT_TRUE(reads({ stepOneDone, stepTwoToDo, stepThreeToDo, QStringLiteral("Finish Later") },
            { QStringLiteral("What’s Missing…") }));

        // One pairing completes steps two and three together, since a paired phone must already
        // have the app. The phone is kept in a variable so that its connection stays open.
        auto phone = pair("phone-1", "Kitchen Phone");
        EXPECT_TRUE(reads(
            { QStringLiteral("You’re all set"), stepOneDone, stepTwoDone,
                QStringLiteral("Step 3, done: Pair your phone. Kitchen Phone is connected."), QStringLiteral("Done") },
            { QStringLiteral("QR code for https://tessil.app/get"), QStringLiteral("Waiting for your phone"),
                QStringLiteral("Finish Later") }));
        auto second = pair("phone-2", "Work Phone");
        saveScreenshot(window(), QStringLiteral("onboarding-all-set"));

        // With both phones gone, step three stays done but names no phone: it rests on the
        // pairing, not on the connection.
        phone->disconnect();
        second->disconnect();
        EXPECT_TRUE(reads({ QStringLiteral("Step 3, done: Pair your phone. Your phone is paired.") }));
        // The window never closes by itself.
        EXPECT_TRUE(window().isVisible());
    }

    TEST_F(OnboardingTest, OnlyTheMainButtonRecordsThatOnboardingIsFinished)
    {
        show();
        window().close();
        // Closing the window leaves the key unset, so it will open again at the next launch.
        EXPECT_FALSE(defaults.value(Onboarding::onboardedKey));
        // Remembered to show that a closed window is kept and shown again, not replaced by a new
        // one.
        QWidget* first = &window();
        show();
        EXPECT_EQ(&window(), first);
        ASSERT_TRUE(desktop.press(QStringLiteral("push button"), QStringLiteral("Finish Later")));
        ASSERT_TRUE(waitUntil([&] { return !window().isVisible(); }));
        // Finish Later records onboarding as finished although steps may still be open.
        EXPECT_EQ(defaults.value(Onboarding::onboardedKey), nlohmann::json(true));
    }

    TEST_F(OnboardingTest, TheOpenAtLoginToggleWritesAndRemovesTheEntry)
    {
        show();
        ASSERT_TRUE(desktop.press(QStringLiteral("check box"), QStringLiteral("Open at login")));
        // The entry on disk is what counts here, not the look of the check box, and it may change
        // shortly after the press is answered.
        ASSERT_TRUE(waitUntil([&] { return loginItem.enabled(); }));
        ASSERT_TRUE(desktop.press(QStringLiteral("check box"), QStringLiteral("Open at login")));
        ASSERT_TRUE(waitUntil([&] { return !loginItem.enabled(); }));
        EXPECT_FALSE(QFileInfo::exists(loginItem.entryPath()));
    }

    TEST_F(OnboardingTest, OpenAtLoginIsNotOfferedForAProgramOthersCanReplaceAndSaysWhy)
    {
        // Only the program lies in the shared folder. The autostart folder stays in the private
        // home, so the program's place is the sole reason for the refusal.
        ScratchFolder shared;
        const QString program = QString::fromStdString((shared.path() / "tessil").string());
        // A copy is needed: a link would be resolved to the real program, and the shared folder
        // would not count.
        ASSERT_TRUE(QFile::copy(TESSIL_EXECUTABLE, program));
        LoginItem exposed { QString::fromStdString(home.path().string()) + "/autostart", program };
        // A second window with its own login item. The local name hides the fixture's window()
        // function for the rest of this test.
        Onboarding window(OnboardingParts { .server = *server,
            .defaults = defaults,
            .loginItem = exposed,
            .productPage = QUrl(QStringLiteral("https://tessil.app/get")),
            .whatIsMissing = {},
            .promptForAccessibility = {} });
        window.show();
        QCheckBox* toggle = nullptr;
        // The widgets are searched directly, so this test does not have to wait for the window to
        // be exposed.
        for (auto* box : window.window()->findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Open at login"))
                toggle = box;
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_FALSE(toggle->isChecked());
        // A disabled box alone would not explain itself, so the reason also has to reach assistive
        // technology.
        EXPECT_TRUE(toggle->accessibleDescription().contains(QStringLiteral("can be changed by other users")))
            << toggle->accessibleDescription().toStdString();
    }

    TEST_F(OnboardingTest, WithoutATrayTheWindowOffersQuit)
    {
        int quits = 0;
        // Quit is offered before the window is first shown, the same order a launch without a tray
        // needs.
        onboarding->offerQuit([&] { ++quits; });
        show();
        ASSERT_TRUE(desktop.press(QStringLiteral("push button"), QStringLiteral("Quit Tessil")));
        EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    }

    TEST_F(OnboardingTest, TheQrCodeIsDrawnWithSharpModules)
    {
        show();
        QrCodeView* code = nullptr;
        // The view is found by its accessible name, and the cast below is valid only while no
        // other kind of widget carries that name.
        for (auto* widget : window().findChildren<QWidget*>())
            if (widget->accessibleName() == QStringLiteral("QR code for https://tessil.app/get"))
                code = static_cast<QrCodeView*>(widget);
        ASSERT_NE(code, nullptr);
        // Version 2 at level M for this address: 25 modules and the two-module margin on each side.
        EXPECT_EQ(code->image().width(), 29);
        const QImage shown = code->grab().toImage();
        // The outer 12 pixels on each side are left out, so only the inside of the code is held to
        // pure black and white.
        const QRect inner = shown.rect().adjusted(12, 12, -12, -12);
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                // The mask drops the alpha byte: opaque black 0xff000000 becomes 0 and opaque
                // white becomes 0xffffff. A grey in between would mean that module edges were
                // smoothed in scaling.
                const QRgb pixel = shown.pixel(x, y) & 0xffffff;
                ASSERT_TRUE(pixel == 0 || pixel == 0xffffff) << x << "," << y << " is " << std::hex << pixel;
            }
    }

} // namespace
} // namespace tessil
