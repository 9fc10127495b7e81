// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/icons/AppIcons.h"

#include "platform/desktop/XdgDirectories.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tessil {

namespace {

    // Finds an application's icon by name and turns images into square PNGs of one size.
    // appIconFromName() tries an absolute path alone; other names go to Qt's icon theme and then
    // to a search through folders, where the first image that loads wins. What it returns may have
    // any size, and appIconPng() brings it to iconSide.
    constexpr int iconSide = 128;

} // namespace

std::optional<QImage> appIconFromName(const std::string& name)
{
    auto load = [](const std::filesystem::path& path) -> std::optional<QImage> {
        QImage image(QString::fromStdString(path.string()));
        // A missing file and one Qt cannot decode both give a null image, so the search simply
        // moves on to the next candidate.
        if (image.isNull())
            return std::nullopt;
        return image;
    };
    if (name.empty())
        return std::nullopt;
    if (name.front() == '/')
        return load(name);
    // A name the theme does not have falls through to the folder search, even in a GUI
    // application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QIcon themed = QIcon::fromTheme(QString::fromStdString(name));
        if (!themed.isNull())
            return themed.pixmap(iconSide, iconSide).toImage();
    }
    // Without a GUI application there is no theme engine: the fallback theme's folders, largest first.
    std::vector<std::filesystem::path> bases { std::filesystem::path(xdgDataHome()) / "icons" };
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Set but empty counts as unset.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::istringstream folders(list);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && folder.front() == '/')
            bases.push_back(std::filesystem::path(folder) / "icons");
    }
    for (const char* size : { "256x256", "512x512", "128x128", "192x192", "96x96", "64x64", "48x48", "32x32",
             "scalable", "24x24", "22x22", "16x16" }) {
        // Size goes before place: a 256x256 icon in a system folder wins over a 48x48 one in the
        // user's, which comes first only within the same size.
        for (const auto& base : bases) {
            for (const char* extension : { ".png", ".svg", ".xpm" }) {
                if (auto image = load(base / "hicolor" / size / "apps" / (name + extension)))
                    return image;
            }
        }
    }
    for (const char* extension : { ".png", ".svg", ".xpm" }) {
        if (auto image = load(std::filesystem::path("/usr/share/pixmaps") / (name + extension)))
            return image;
    }
    return std::nullopt;
}

std::optional<Bytes> appIconPng(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // This format has four bytes a pixel in a fixed order, which the copying of rows below relies
    // on.
    QImage scaled = image.scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGBA8888);
    QImage canvas(iconSide, iconSide, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    // An image of 256 × 64 is scaled to 128 × 32, so left is 0 and top is 48.
    const int left = (iconSide - scaled.width()) / 2;
    const int top = (iconSide - scaled.height()) / 2;
    for (int y = 0; y < scaled.height(); ++y)
        std::copy_n(scaled.constScanLine(y), scaled.width() * 4, canvas.scanLine(top + y) + left * 4);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "PNG"))
        return std::nullopt;
    const QByteArray& png = buffer.data();
    return Bytes(png.begin(), png.end());
}

} // namespace tessil
