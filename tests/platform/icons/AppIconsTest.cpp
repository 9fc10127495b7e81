// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/icons/AppIcons.h"

#include "ScratchFolder.h"

#include <QIcon>

#include <gtest/gtest.h>

#include <fstream>

namespace tessil {
namespace {

    // The user's theme inherits from another, which alone has the icon; the fallback theme does not.
    TEST(AppIconsTest, TheUsersThemeAndTheThemesItInheritsFromComeFirst)
    {
        ScratchFolder scratch;
        // Both variables point into the scratch folder, so lookups through the XDG data folders
        // meet the test's files and not the machine's.
        ScopedEnvironment dataDirs("XDG_DATA_DIRS", scratch.path().string());
        ScopedEnvironment dataHome("XDG_DATA_HOME", (scratch.path() / "home").string());
        const auto icons = scratch.path() / "icons";
        // The folder is created first, since ofstream does not create one. The folder listed under
        // Directories needs a section of the same name giving its size.
        auto theme = [&](const char* name, const char* inherits) {
            std::filesystem::create_directories(icons / name / "48x48/apps");
            std::ofstream(icons / name / "index.theme") << "[Icon Theme]\nName=" << name << "\nInherits=" << inherits
                                                        << "\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
        };
        // The chain is Users, Base, hicolor, and only Base receives the image, so it is found only
        // by following Inherits.
        theme("Users", "Base");
        theme("Base", "hicolor");
        QImage red(48, 48, QImage::Format_ARGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromStdString((icons / "Base/48x48/apps/org.example.Inherited.png").string())));
        QIcon::setThemeSearchPaths({ QString::fromStdString(icons.string()) });
        QIcon::setThemeName(QStringLiteral("Users"));

        auto image = appIconFromName("org.example.Inherited");
        ASSERT_TRUE(image);
        // The centre pixel shows that the image found is the red one written above.
        EXPECT_EQ(image->pixelColor(24, 24), QColor(Qt::red));
        EXPECT_FALSE(appIconFromName("org.example.Nowhere"));
    }

} // namespace
} // namespace tessil
