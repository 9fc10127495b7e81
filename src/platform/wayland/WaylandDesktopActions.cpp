// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandDesktopActions.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil {

namespace {

    // sway's IPC: "i3-ipc", the payload's length and the message type (native byte order), then the payload.
    constexpr std::string_view ipcMagic = "i3-ipc";
    constexpr std::uint32_t ipcRunCommand = 0;
    constexpr std::uint32_t ipcGetWorkspaces = 1;
    // Far more than any answer about workspaces.
    constexpr std::uint32_t ipcMaxReply = 16 * 1024 * 1024;

    class SwayIpc {
    public:
        static std::optional<SwayIpc> open(std::string& why)
        {
            const char* path = std::getenv("SWAYSOCK");
            if (!path || !*path) {
                why = "the compositor has no workspace interface this program knows (SWAYSOCK is not set)";
                return std::nullopt;
            }
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (std::strlen(path) >= sizeof(address.sun_path)) {
                why = "the sway socket's path is too long";
                return std::nullopt;
            }
            std::strcpy(address.sun_path, path);
            SwayIpc ipc;
            ipc.m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            timeval timeout { 2, 0 };
            ::setsockopt(ipc.m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(ipc.m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (ipc.m_fd < 0 || ::connect(ipc.m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                why = std::string("sway's IPC socket cannot be reached: ") + std::strerror(errno);
                return std::nullopt;
            }
            return ipc;
        }
        SwayIpc(SwayIpc&& other) noexcept
            : m_fd(std::exchange(other.m_fd, -1))
        { }
        SwayIpc& operator=(SwayIpc&&) = delete;
        ~SwayIpc()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }

        std::optional<nlohmann::json> call(std::uint32_t type, const std::string& payload)
        {
            std::string message(ipcMagic);
            const auto length = static_cast<std::uint32_t>(payload.size());
            message.append(reinterpret_cast<const char*>(&length), sizeof length);
            message.append(reinterpret_cast<const char*>(&type), sizeof type);
            message += payload;
            if (!writeAll(message))
                return std::nullopt;
            std::string header(ipcMagic.size() + 8, '\0');
            if (!readAll(header) || header.compare(0, ipcMagic.size(), ipcMagic) != 0)
                return std::nullopt;
            std::uint32_t replyLength = 0;
            std::memcpy(&replyLength, header.data() + ipcMagic.size(), sizeof replyLength);
            if (replyLength > ipcMaxReply)
                return std::nullopt;
            std::string reply(replyLength, '\0');
            if (!readAll(reply))
                return std::nullopt;
            auto parsed = nlohmann::json::parse(reply, nullptr, false);
            if (parsed.is_discarded())
                return std::nullopt;
            return parsed;
        }

    private:
        SwayIpc() = default;

        bool writeAll(const std::string& data)
        {
            std::size_t done = 0;
            while (done < data.size()) {
                const auto written = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (written <= 0)
                    return false;
                done += static_cast<std::size_t>(written);
            }
            return true;
        }
        bool readAll(std::string& data)
        {
            std::size_t done = 0;
            while (done < data.size()) {
                const auto got = ::recv(m_fd, data.data() + done, data.size() - done, 0);
                if (got <= 0)
                    return false;
                done += static_cast<std::size_t>(got);
            }
            return true;
        }

        int m_fd = -1;
    };

    // A workspace's name as one argument of a sway command: quoted, with quotes and backslashes escaped, so
    // that no name can add a command of its own.
    std::string swayArgument(const std::string& name)
    {
        std::string out = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

} // namespace

WaylandDesktopActions::WaylandDesktopActions(TurnOutputsOff turnOutputsOff, BusActionCalls::Report report)
    : m_turnOutputsOff(std::move(turnOutputsOff))
    , m_calls(std::move(report))
{ }

void WaylandDesktopActions::perform(SystemAction action)
{
    switch (action) {
    case SystemAction::overview:
    case SystemAction::applicationWindows:
        m_calls.unavailable(action, whyNot(action));
        break;
    case SystemAction::workspaceLeft:
        switchWorkspace(-1);
        break;
    case SystemAction::workspaceRight:
        switchWorkspace(1);
        break;
    case SystemAction::lockScreen:
        m_calls.lockScreen(BusActionCalls::freedesktopScreenSaver,
            "the screen cannot be locked: neither logind nor a screen saver answers");
        break;
    case SystemAction::sleepDisplay:
        if (const auto why = m_turnOutputsOff(); !why.empty())
            m_calls.unavailable(action, why);
        break;
    }
}

// Locking and the display are tried whenever asked: logind or the output power management may come later.
std::string WaylandDesktopActions::whyUnavailable()
{
    std::string why = whyNot(SystemAction::overview);
    if (const auto workspaces = whyNot(SystemAction::workspaceRight); !workspaces.empty())
        why += "; " + workspaces;
    return why;
}

std::string WaylandDesktopActions::whyNot(SystemAction action) const
{
    switch (action) {
    case SystemAction::overview:
    case SystemAction::applicationWindows:
        return "the overview of windows is not available: the wlroots compositors have none";
    case SystemAction::workspaceLeft:
    case SystemAction::workspaceRight: {
        std::string why;
        SwayIpc::open(why);
        return why.empty() ? std::string() : "workspaces cannot be changed: " + why;
    }
    case SystemAction::lockScreen:
    case SystemAction::sleepDisplay:
        break;
    }
    return {};
}

// Among the workspaces of the focused output, in sway's order; nothing past the first or the last.
void WaylandDesktopActions::switchWorkspace(int step)
{
    std::string why;
    auto ipc = SwayIpc::open(why);
    if (!ipc) {
        m_calls.unavailable(step < 0 ? SystemAction::workspaceLeft : SystemAction::workspaceRight,
            "workspaces cannot be changed: " + why);
        return;
    }
    const auto workspaces = ipc->call(ipcGetWorkspaces, {});
    if (!workspaces || !workspaces->is_array())
        return;
    std::string output;
    for (const auto& workspace : *workspaces) {
        if (workspace.value("focused", false))
            output = workspace.value("output", "");
    }
    std::vector<std::string> names;
    std::optional<std::size_t> current;
    for (const auto& workspace : *workspaces) {
        if (workspace.value("output", "") != output || !workspace.contains("name") || !workspace["name"].is_string())
            continue;
        if (workspace.value("focused", false))
            current = names.size();
        names.push_back(workspace["name"].get<std::string>());
    }
    if (!current)
        return;
    const auto target = static_cast<long>(*current) + step;
    if (target < 0 || target >= static_cast<long>(names.size()))
        return;
    ipc->call(ipcRunCommand, "workspace " + swayArgument(names[static_cast<std::size_t>(target)]));
}

} // namespace tessil
