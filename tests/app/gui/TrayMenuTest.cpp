// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/TrayMenu.h"
#include "app/gui/LoginItem.h"

#include "DesktopHelper.h"
#include "PrivateScratchFolder.h"
#include "ServerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using Labels = std::vector<std::string>;

    // The tray menu of a real server over fakes, read and clicked through a tray host on the session bus the
    // way a desktop panel does (StatusNotifierItem with its menu exported over com.canonical.dbusmenu).
    class TrayMenuTest : public ServerFixture {
    protected:
        // The base class has to go first, as the menu is built on its server.
        void SetUp() override
        {
            ServerFixture::SetUp();
            // The helper is the tray host, so without it there is no tray to test.
            ASSERT_TRUE(desktop.started);
            tray = std::make_unique<TrayMenu>(*server, loginItem,
                TrayActions {
                    .quit = [this] { ++quits; },
                    .showSetup = [this] { ++setups; },
                    .checkForUpdates = {},
                    .whatIsMissing
                    = [] { return std::string("No XTEST on this display: start Tessil in your X session"); },
                    .promptForAccessibility = [this] { ++prompts; },
                });
            // Qt reports a tray only while a host is there to take the icon.
            ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
            tray->show();
        }

        // The labels of the menu's top level as the tray host shows them ("-" for a divider), with the entries
        // of the submenu indented under it; "(off)" marks an entry that can't be chosen.
        Labels menu(QJsonObject* item = nullptr)
        {
            QJsonObject answer = desktop.ask(QStringLiteral("tray"), true);
            if (item)
                *item = answer;
            Labels labels;
            std::function<void(const QJsonArray&, std::string)> walk
                = [&](const QJsonArray& entries, const std::string& indent) {
                      for (const auto& value : entries) {
                          QJsonObject entry = value.toObject();
                          // A property that has its default value may be left out of the answer,
                          // and the default for visible and enabled is true. So only an explicit
                          // false counts.
                          if (entry["visible"].isBool() && !entry["visible"].toBool())
                              continue;
                          if (entry["type"].toString() == QLatin1String("separator")) {
                              labels.push_back(indent + "-");
                              continue;
                          }
                          std::string label = indent + shownText(entry["label"].toString()).toStdString();
                          if (entry["enabled"].isBool() && !entry["enabled"].toBool())
                              label += " (off)";
                          // The box comes last, so an entry that is both disabled and unchecked
                          // ends in (off) [ ].
                          if (entry["toggle-type"].toString() == QLatin1String("checkmark"))
                              label += entry["toggle-state"].toInt() == 1 ? " [x]" : " [ ]";
                          labels.push_back(label);
                          // Each level adds two spaces, also in front of the dividers inside a
                          // submenu.
                          walk(entry["children"].toArray(), indent + "  ");
                      }
                  };
            walk(answer["menu"].toObject()["children"].toArray(), "");
            return labels;
        }

        // The item's icon as the host received it, as a digest of its pixels.
        QString icon()
        {
            QJsonObject item;
            menu(&item);
            // Without any picture the digest would stand for nothing, and comparing two of them
            // would prove nothing.
            EXPECT_FALSE(item["IconPixmapSizes"].toArray().isEmpty());
            return item["IconPixmapHash"].toString();
        }

        // What a host shows of a dbusmenu label: "_" marks the next character as the mnemonic and "__" is "_";
        // a word joiner is invisible.
        static QString shownText(const QString& label)
        {
            QString shown;
            for (qsizetype i = 0; i < label.size(); ++i) {
                // Skips the marker and takes the next character as it is: my__phone becomes
                // my_phone, and _Quit becomes Quit. A single marker at the very end has nothing to
                // mark and is kept.
                if (label[i] == QLatin1Char('_') && i + 1 < label.size())
                    ++i;
                if (label[i] != QChar(0x2060))
                    shown += label[i];
            }
            return shown;
        }

        // Searches the tree depth first for the bare label, without indentation, (off) or a box.
        // The menu is read anew each time, so the id belongs to the menu as it is now. 0 means not
        // found; that is the id of the menu's root, which is never among the entries searched.
        int idOf(const std::string& label)
        {
            QJsonObject answer = desktop.ask(QStringLiteral("tray"));
            std::function<int(const QJsonArray&)> find = [&](const QJsonArray& entries) {
                for (const auto& value : entries) {
                    QJsonObject entry = value.toObject();
                    if (shownText(entry["label"].toString()).toStdString() == label)
                        return entry["id"].toInt();
                    if (int id = find(entry["children"].toArray()))
                        return id;
                }
                return 0;
            };
            return find(answer["menu"].toObject()["children"].toArray());
        }

        // Waits up to a second for the exact menu, order included. The last menu read is kept so
        // that a failure can show what was there instead.
        bool menuBecomes(const Labels& expected)
        {
            Labels last;
            bool reached = waitUntil([&] { return (last = menu()) == expected; }, std::chrono::seconds(1));
            if (!reached) {
                std::string shown;
                for (const auto& label : last)
                    shown += "\n  " + label;
                ADD_FAILURE() << "the menu shows:" << shown;
            }
            return reached;
        }

        // Builds the whole menu as menu() would return it. The phones' entries are indented under
        // Paired Phones, while Quit Tessil is back at the top level.
        static Labels entries(const std::string& status, const Labels& phones, bool allowEntry = false)
        {
            Labels labels { status + " (off)" };
            // The wording comes from whatIsMissing in SetUp, so the two have to be changed
            // together.
            if (allowEntry)
                labels.push_back("No XTEST on this display: start Tessil in your X session");
            for (const char* label : { "-", "Check for Updates…", "Setup…", "Open at Login [ ]", "-", "Paired Phones" })
                labels.push_back(label);
            for (const auto& phone : phones)
                labels.push_back("  " + phone);
            labels.push_back("Quit Tessil");
            return labels;
        }

        DesktopHelper desktop;
        PrivateScratchFolder home;
        // Needs the path of home, so it must stay declared after it.
        LoginItem loginItem { QString::fromStdString(home.path().string()) + "/autostart", TESSIL_EXECUTABLE };
        // Declared after loginItem, which it uses, so that it is destroyed before it.
        std::unique_ptr<TrayMenu> tray;
        int quits = 0;
        int setups = 0;
        int prompts = 0;
    };

    TEST_F(TrayMenuTest, TheStatusLineEntriesAndIconFollowTheServerWithinASecond)
    {
        EXPECT_TRUE(menuBecomes(entries("Open Tessil on your phone to pair", { "No phones paired (off)" })));
        EXPECT_EQ(TrayMenu::state(*server), TrayMenu::State::idle);
        // Kept to be compared with the later icons: each state must have its own, and the idle one
        // must come back at the end.
        const QString idleIcon = icon();
        EXPECT_FALSE(idleIcon.isEmpty());

        // The returned phone is kept, as the test later disconnects through it.
        auto kitchen = pair("phone-1", "Kitchen Phone");
        EXPECT_TRUE(menuBecomes(entries("Connected to Kitchen Phone", { "Forget “Kitchen Phone”" })));
        EXPECT_EQ(TrayMenu::state(*server), TrayMenu::State::connected);
        EXPECT_EQ(tray->trayIcon()->toolTip(), QStringLiteral("Tessil — Connected to Kitchen Phone"));
        const QString connectedIcon = icon();
        EXPECT_NE(connectedIcon, idleIcon);

        // From the second phone on there is a divider with an entry that forgets them all.
        auto work = pair("phone-2", "Work Phone");
        EXPECT_TRUE(menuBecomes(entries("Connected to Kitchen Phone, Work Phone",
            { "Forget “Kitchen Phone”", "Forget “Work Phone”", "-", "Forget All Phones" })));

        // Without trust the warning wins over the connections, and the entry says what is missing.
        trust.value = false;
        EXPECT_TRUE(menuBecomes(entries("Connected to Kitchen Phone, Work Phone",
            { "Forget “Kitchen Phone”", "Forget “Work Phone”", "-", "Forget All Phones" }, true)));
        // The status line still names the phones; the state, and with it the icon, shows the
        // warning.
        EXPECT_EQ(TrayMenu::state(*server), TrayMenu::State::untrusted);
        const QString untrustedIcon = icon();
        EXPECT_NE(untrustedIcon, idleIcon);
        EXPECT_NE(untrustedIcon, connectedIcon);
        // Clicking the warning entry must call promptForAccessibility, which counts here.
        desktop.ask(
            QStringLiteral("tray-click %1").arg(idOf("No XTEST on this display: start Tessil in your X session")));
        EXPECT_TRUE(waitUntil([&] { return prompts == 1; }));
        trust.value = true;

        kitchen->disconnect();
        work->disconnect();
        // Both phones are still paired, so the line differs from the one at the start, when there
        // were none.
        EXPECT_TRUE(menuBecomes(entries(
            "Ready for your phone", { "Forget “Kitchen Phone”", "Forget “Work Phone”", "-", "Forget All Phones" })));
        EXPECT_EQ(TrayMenu::state(*server), TrayMenu::State::idle);
        EXPECT_EQ(icon(), idleIcon);
    }

    TEST_F(TrayMenuTest, ForgetQuitSetupAndOpenAtLoginDoWhatTheySay)
    {
        auto kitchen = pair("phone-1", "Kitchen Phone");
        auto work = pair("phone-2", "Work Phone");
        kitchen->disconnect();
        // The menu must have caught up before ids are looked up in it.
        ASSERT_TRUE(menuBecomes(entries(
            "Connected to Work Phone", { "Forget “Kitchen Phone”", "Forget “Work Phone”", "-", "Forget All Phones" })));

        desktop.ask(QStringLiteral("tray-click %1").arg(idOf("Forget “Kitchen Phone”")));
        // With one phone left, the divider and the entry for all phones are gone again.
        EXPECT_TRUE(menuBecomes(entries("Connected to Work Phone", { "Forget “Work Phone”" })));
        desktop.ask(QStringLiteral("tray-click %1").arg(idOf("Forget “Work Phone”")));
        // Forgetting a connected phone cuts it off.
        EXPECT_TRUE(menuBecomes(entries("Open Tessil on your phone to pair", { "No phones paired (off)" })));
        EXPECT_TRUE(work->awaitClosed());

        // The click comes in over the session bus, so what it does has to be awaited. The login
        // item is asked first, then the menu.
        desktop.ask(QStringLiteral("tray-click %1").arg(idOf("Open at Login")));
        EXPECT_TRUE(waitUntil([&] { return loginItem.enabled(); }));
        Labels labels = entries("Open Tessil on your phone to pair", { "No phones paired (off)" });
        // Index 4 is Open at Login: the status line is 0, the divider 1, then come updates and
        // setup. This holds only without the entry about missing trust, which would move it to 5.
        labels[4] = "Open at Login [x]";
        EXPECT_TRUE(menuBecomes(labels));

        desktop.ask(QStringLiteral("tray-click %1").arg(idOf("Setup…")));
        desktop.ask(QStringLiteral("tray-click %1").arg(idOf("Quit Tessil")));
        // Both counts must be exactly 1, so a click that is handled twice fails too.
        EXPECT_TRUE(waitUntil([&] { return quits == 1 && setups == 1; }));
    }

    TEST_F(TrayMenuTest, AFailedListenerIsShownUntilAPhoneConnects)
    {
        // The fixture's server already listens on this port, so a second one can't.
        auto taken = settings();
        taken.port = server->port();
        TessilServer failed(parts(), taken);
        failed.start();
        ASSERT_TRUE(failed.lastError());
        // A menu must also be possible over a server that failed to start, and with no actions
        // given.
        TrayMenu failedTray(failed, loginItem, {});
        EXPECT_EQ(TrayMenu::statusLine(failed),
            QStringLiteral("Can’t start: ") + QString::fromStdString(*failed.lastError()));
    }

    TEST_F(TrayMenuTest, DeviceNamesAreShownLiterally)
    {
        auto phone = pair("phone-1", "<b>R&D</b> &amp; my_phone\u202e\n\x1b[31m");
        // The underscore must be doubled on its way to the host. Sent singly, it would be taken as
        // a marker, and the host would show myphone.
        EXPECT_TRUE(menuBecomes(
            entries("Connected to <b>R&D</b> &amp; my_phone[31m", { "Forget “<b>R&D</b> &amp; my_phone[31m”" })));
    }

    // Without a tray host Qt draws the menu itself (as with an XEmbed tray), from its own labels.
    class TrayMenuDrawnByQt : public ServerFixture {
    protected:
        PrivateScratchFolder home;
        LoginItem loginItem { QString::fromStdString(home.path().string()) + "/autostart", TESSIL_EXECUTABLE };
    };

    TEST_F(TrayMenuDrawnByQt, NamesAreShownLiterallyAndNoTrayIsReported)
    {
        // This fixture starts no tray host, so none may be found.
        EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        auto kitchen = pair("phone-1", "Kitchen Phone");
        auto hostile = pair("phone-2", "<b>R&D</b> &amp; \u202eevil\n");
        TrayMenu tray(*server, loginItem, {});
        // The menu is filled some time after it is made, so the test waits for its first entries.
        ASSERT_TRUE(waitUntil([&] { return !tray.menu()->actions().isEmpty(); }));
        trust.value = false;
        ASSERT_TRUE(waitUntil([&] { return !server->trusted(); }));
        // The server knows about the lost trust by now; this lets the menu catch up before its
        // labels are read.
        drainEvents();
        std::vector<std::string> labels;
        for (QAction* action : tray.menu()->actions())
            labels.push_back(action->text().toStdString());
        ASSERT_GE(labels.size(), 2u);
        // In Qt's menus a single & marks a shortcut and && shows one &. So R&D has to be stored as
        // R&&D and &amp; as &&amp;, while the direction override and the line break are dropped.
        EXPECT_EQ(labels[0], "Connected to Kitchen Phone, <b>R&&D</b> &&amp; evil");
        // No whatIsMissing was given to this menu, so the entry has its general wording.
        EXPECT_EQ(labels[1], "Allow Control of This Computer…");

        // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
        tray.menu()->popup(QPoint(1000, 30));
        ASSERT_TRUE(waitUntil([&] { return tray.menu()->isVisible(); }));
        QMenu* phones = tray.menu()->findChild<QMenu*>();
        ASSERT_NE(phones, nullptr);
        QAction* phonesEntry = phones->menuAction();
        // Placed to the left of the menu, level with its own entry, so that neither covers the
        // other in the picture.
        phones->popup(QPoint(tray.menu()->geometry().left() - phones->sizeHint().width(),
            tray.menu()->geometry().top() + tray.menu()->actionGeometry(phonesEntry).top()));
        ASSERT_TRUE(waitUntil([&] { return phones->isVisible(); }));
        // Never shown: it only carries the rectangle around both menus.
        QWidget area;
        area.setGeometry(tray.menu()->geometry().united(phones->geometry()));
        saveScreenshot(area, QStringLiteral("tray-menu"), 12);
    }

    TEST_F(TrayMenuDrawnByQt, OpenAtLoginIsNotOfferedForAProgramOthersCanReplace)
    {
        ScratchFolder shared;
        const QString program = QString::fromStdString((shared.path() / "tessil").string());
        // The copy lies in a folder that other users can change, which is what makes the program
        // unfit for starting at login.
        ASSERT_TRUE(QFile::copy(TESSIL_EXECUTABLE, program));
        LoginItem exposed { QString::fromStdString(home.path().string()) + "/autostart", program };
        TrayMenu tray(*server, exposed, {});
        QAction* toggle = nullptr;
        for (QAction* action : tray.menu()->actions())
            if (action->text() == QStringLiteral("Open at Login"))
                toggle = action;
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isEnabled());
        // The tooltip has to tell why the entry is off.
        EXPECT_TRUE(toggle->toolTip().contains(QStringLiteral("can be changed by other users")))
            << toggle->toolTip().toStdString();
        // Once there is an entry (written by an older version, say), it can still be switched off.
        QDir().mkpath(QFileInfo(exposed.entryPath()).path());
        QFile entry(exposed.entryPath());
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nExec=/tmp/tessil\n");
        // Closing writes out the bytes, so the complete entry is there before the menu looks for
        // it.
        entry.close();
        // Emitted by hand in place of opening the menu; the entry is brought up to date on this
        // signal.
        tray.menu()->aboutToShow();
        EXPECT_TRUE(toggle->isEnabled());
        // trigger() does nothing on a disabled action, so this relies on the check above.
        toggle->trigger();
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(QFile::exists(exposed.entryPath()));
        // With the entry gone, the program's place decides again, so it can't be switched back on.
        EXPECT_FALSE(toggle->isEnabled());
    }

} // namespace
} // namespace tessil
