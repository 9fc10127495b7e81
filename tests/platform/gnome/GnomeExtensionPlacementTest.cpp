// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeExtensionPlacement.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <filesystem>

namespace tessil {
namespace {

    // Places the extension from the forms folder into a fresh temporary folder for a given shell
    // version and checks the script, the metadata and the result that comes back. The
    // parameterized test covers a first placement per version; the two tests after it cover
    // repeated placement into one folder and refusals. The two readers turn a file that cannot be
    // opened into an empty value, so the tests compare contents without handling read errors.
    const std::filesystem::path forms = TESSIL_TEST_FORMS;

    // Text that is not a JSON object also gives an empty object, and looking up a key in that
    // yields a default value.
    QJsonObject metadataIn(const std::filesystem::path& extensions)
    {
        QFile file(QString::fromStdString((extensions / "tessil@tessil.app" / "metadata.json").string()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QByteArray scriptIn(const std::filesystem::path& folder)
    {
        QFile file(QString::fromStdString((folder / "extension.js").string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The name becomes the suffix of the test's name, so it must be unique and alphanumeric; form
    // is a folder under forms.
    struct ShellCase {
        const char* name;
        int major;
        const char* form;
    };

    class GnomeExtensionPlacementTest : public ::testing::TestWithParam<ShellCase> { };

    TEST_P(GnomeExtensionPlacementTest, TheRunningShellGetsItsFormServingThisProgram)
    {
        QTemporaryDir home;
        const std::filesystem::path extensions = home.path().toStdString() + "/share/gnome-shell/extensions";
        const auto placed = placeGnomeExtension(forms, GetParam().major, extensions, "/opt/tessil/bin/tessil");
        ASSERT_EQ(placed.whyNot, "");
        EXPECT_TRUE(placed.changed);
        EXPECT_EQ(scriptIn(extensions / "tessil@tessil.app"), scriptIn(forms / GetParam().form));
        const auto metadata = metadataIn(extensions);
        EXPECT_EQ(metadata.value("uuid").toString(), "tessil@tessil.app");
        // The array must hold exactly the program path passed in, with no other entry.
        EXPECT_EQ(metadata.value("tessil-programs").toArray(), QJsonArray { "/opt/tessil/bin/tessil" });
        // A shell past the last version the form names gets the newest form; the shell says whether it loads it.
        if (GetParam().major <= 49) {
            EXPECT_TRUE(metadata.value("shell-version").toArray().contains(QString::number(GetParam().major)));
        }
    }

    // The boundary lies at 45: 43 and 44 share shell-43, while 45, 49 and 50 all take shell-45.
    INSTANTIATE_TEST_SUITE_P(Shells, GnomeExtensionPlacementTest,
        ::testing::Values(ShellCase { "Shell43", 43, "shell-43" }, ShellCase { "Shell44", 44, "shell-43" },
            ShellCase { "Shell45", 45, "shell-45" }, ShellCase { "Shell49", 49, "shell-45" },
            ShellCase { "Shell50", 50, "shell-45" }),
        [](const ::testing::TestParamInfo<ShellCase>& tested) { return std::string(tested.param.name); });

    TEST(GnomeExtensionPlacementOnceTest, WhatIsInPlaceAlreadyIsLeftAloneAndAnotherShellGetsItsOwn)
    {
        QTemporaryDir home;
        const std::filesystem::path extensions = home.path().toStdString() + "/extensions";
        ASSERT_TRUE(placeGnomeExtension(forms, 43, extensions, "/usr/bin/tessil").changed);
        // 44 uses the same form as 43 and the program is the same, so there is nothing to write:
        // changed is false although whyNot is empty.
        const auto again = placeGnomeExtension(forms, 44, extensions, "/usr/bin/tessil");
        EXPECT_EQ(again.whyNot, "");
        EXPECT_FALSE(again.changed);
        // Moved elsewhere, or the shell upgraded.
        EXPECT_TRUE(placeGnomeExtension(forms, 43, extensions, "/home/me/tessil/bin/tessil").changed);
        // Here the program stays the same and only the form differs, from shell-43 to shell-45.
        EXPECT_TRUE(placeGnomeExtension(forms, 46, extensions, "/home/me/tessil/bin/tessil").changed);
        EXPECT_EQ(scriptIn(extensions / "tessil@tessil.app"), scriptIn(forms / "shell-45"));
    }

    TEST(GnomeExtensionPlacementOnceTest, AnOlderShellOrMissingFormsPlaceNothingAndSayWhy)
    {
        QTemporaryDir home;
        const std::filesystem::path extensions = home.path().toStdString() + "/extensions";
        const auto old = placeGnomeExtension(forms, 42, extensions, "/usr/bin/tessil");
        EXPECT_EQ(old.whyNot, "GNOME Shell 42 is older than Tessil's extension serves (GNOME Shell 43 and later)");
        const auto missing
            = placeGnomeExtension(home.path().toStdString() + "/nothing", 45, extensions, "/usr/bin/tessil");
        // The form is chosen from the version first, so the reason names the exact folder looked
        // for, shell-45.
        EXPECT_EQ(missing.whyNot,
            "GNOME Shell's extension is missing from " + home.path().toStdString() + "/nothing/shell-45");
        EXPECT_FALSE(old.changed || missing.changed);
        // A refusal leaves no trace: not even the target folder is created.
        EXPECT_FALSE(std::filesystem::exists(extensions));
    }

} // namespace
} // namespace tessil
