// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeDesktopShell.h"

#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktopActions.h"
#include "platform/gnome/GnomeExtensionPlacement.h"
#include "platform/gnome/GnomeRunningApps.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <filesystem>

namespace tessil {

namespace {

    // The extension's form for the running shell, put where the shell finds a user's extensions. The forms are
    // looked for beside the program (an installed or unpacked tree), then where the package puts them.
    std::string placeExtension()
    {
        const auto major = runningGnomeShellMajor();
        if (!major)
            return "which GNOME Shell runs is not known, so Tessil's extension was not put in place";
        const std::filesystem::path beside
            = QCoreApplication::applicationDirPath().toStdString() + "/../share/tessil/gnome-shell";
        std::error_code error;
        const auto forms = std::filesystem::is_directory(beside, error)
            ? beside
            : std::filesystem::path(TESSIL_GNOME_EXTENSION_FORMS);
        const auto extensions = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()
            + "/gnome-shell/extensions";
        const auto placement
            = placeGnomeExtension(forms, *major, extensions, QCoreApplication::applicationFilePath().toStdString());
        if (!placement.whyNot.empty())
            return placement.whyNot;
        if (placement.changed)
            return "Tessil put its extension for GNOME Shell " + std::to_string(*major) + " in " + extensions
                + ", which the shell reads at login";
        return {};
    }

} // namespace

std::unique_ptr<RunningApps> GnomeDesktopShell::windowList()
{
    return std::make_unique<GnomeRunningApps>(DesktopEntries(), placeExtension());
}

std::unique_ptr<Clipboard> GnomeDesktopShell::clipboard()
{
    return std::make_unique<GnomeClipboard>();
}

std::unique_ptr<DesktopActions> GnomeDesktopShell::actions(const StackReach&)
{
    return std::make_unique<GnomeDesktopActions>();
}

std::unique_ptr<PasteBoard> GnomeDesktopShell::pasteBoard()
{
    return std::make_unique<GnomeClipboard>();
}

} // namespace tessil
