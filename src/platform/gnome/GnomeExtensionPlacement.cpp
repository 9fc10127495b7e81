// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeExtensionPlacement.h"

#include "platform/gnome/GnomeShellExtension.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <system_error>

namespace tessil {

namespace {

    std::optional<int> majorOf(const QString& version)
    {
        const auto match = QRegularExpression(QStringLiteral("(\\d+)(\\.|$|\\s)")).match(version);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toInt();
    }

    std::optional<QByteArray> contents(const std::filesystem::path& path)
    {
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // Writes the file whole (a shell reading it never sees half of it), unless it says the same already.
    std::optional<bool> put(const std::filesystem::path& path, const QByteArray& bytes, std::string& whyNot)
    {
        if (contents(path) == bytes)
            return false;
        QSaveFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            whyNot = "GNOME Shell's extension cannot be written to " + path.string() + ": "
                + file.errorString().toStdString();
            return std::nullopt;
        }
        return true;
    }

} // namespace

std::optional<std::string> gnomeExtensionForm(int shellMajor)
{
    if (shellMajor < 43)
        return std::nullopt;
    return shellMajor < 45 ? "shell-43" : "shell-45";
}

std::optional<int> runningGnomeShellMajor()
{
    auto get = QDBusMessage::createMethodCall(
        "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    const auto reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (auto major = majorOf(reply.arguments().value(0).value<QDBusVariant>().variant().toString()))
            return major;
    }
    // No shell on the bus yet: the one installed ("GNOME Shell 46.0").
    QProcess shell;
    shell.start(QStringLiteral("gnome-shell"), { QStringLiteral("--version") });
    if (!shell.waitForFinished(5000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return std::nullopt;
    return majorOf(QString::fromUtf8(shell.readAllStandardOutput()).section(QLatin1Char(' '), 2));
}

GnomeExtensionPlacement placeGnomeExtension(const std::filesystem::path& forms, int shellMajor,
    const std::filesystem::path& extensions, const std::string& program)
{
    GnomeExtensionPlacement placement;
    const auto form = gnomeExtensionForm(shellMajor);
    if (!form) {
        placement.whyNot = "GNOME Shell " + std::to_string(shellMajor)
            + " is older than Tessil's extension serves (GNOME Shell 43 and later)";
        return placement;
    }
    const auto script = contents(forms / *form / "extension.js");
    const auto metadata = contents(forms / *form / "metadata.json");
    QJsonParseError error {};
    auto document = QJsonDocument::fromJson(metadata.value_or(QByteArray()), &error);
    if (!script || !metadata || error.error != QJsonParseError::NoError || !document.isObject()) {
        placement.whyNot = "GNOME Shell's extension is missing from " + (forms / *form).string();
        return placement;
    }
    auto object = document.object();
    object.insert(QStringLiteral("tessil-programs"), QJsonArray { QString::fromStdString(program) });

    const auto folder = extensions / gnomeExtensionUUID;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        placement.whyNot = "GNOME Shell's extension cannot be put in " + folder.string() + ": " + made.message();
        return placement;
    }
    // The script first: a shell that finds the new metadata finds the script it goes with.
    for (const auto& [name, bytes] : { std::pair { "extension.js", *script },
             std::pair { "metadata.json", QJsonDocument(object).toJson(QJsonDocument::Indented) } }) {
        const auto written = put(folder / name, bytes, placement.whyNot);
        if (!written)
            return placement;
        placement.changed = placement.changed || *written;
    }
    return placement;
}

} // namespace tessil
