// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "platform/x11/X11Connection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessil {

// Another X client holding the clipboard: xclip, in the foreground, serving the bytes as one target until it
// is stopped.
class XclipOwner {
public:
    XclipOwner(const std::string& bytes, const QString& target = QStringLiteral("UTF8_STRING"))
    {
        m_process.start("xclip", { "-quiet", "-selection", "clipboard", "-target", target, "-in" });
        if (!m_process.waitForStarted()) {
            ADD_FAILURE() << "xclip does not start (Debian package xclip)";
            return;
        }
        m_process.write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_process.closeWriteChannel();
        auto display = openX11Display();
        if (!display) {
            ADD_FAILURE() << display.error();
            return;
        }
        xcb_atom_t clipboard = internAtom(display->get(), "CLIPBOARD");
        // Taken once the server names an owner that is not this process, which gives it up as it learns.
        m_owning = waitUntil([&] {
            XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                display->get(), xcb_get_selection_owner(display->get(), clipboard), nullptr));
            return m_process.state() == QProcess::Running && owner && owner->owner != XCB_WINDOW_NONE
                && !QGuiApplication::clipboard()->ownsClipboard();
        });
        EXPECT_TRUE(m_owning) << "xclip did not take the clipboard: " << m_process.readAllStandardError().toStdString();
    }

    ~XclipOwner()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool owning() const { return m_owning; }

private:
    QProcess m_process;
    bool m_owning = false;
};

// The clipboard's text as xclip reads it; the event loop runs meanwhile, since this process may be the one
// that has to answer. Absent when xclip fails.
inline std::optional<std::string> xclipRead()
{
    QProcess process;
    process.start("xclip", { "-selection", "clipboard", "-target", "UTF8_STRING", "-out" });
    if (!process.waitForStarted())
        return std::nullopt;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

} // namespace tessil
