// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"
#include "platform/none/NoneBackends.h"

#include <string>
#include <utility>

namespace tessil {

// No shell's services: each says why.
class NoneDesktopShell final : public DesktopShell {
public:
    explicit NoneDesktopShell(std::string why)
        : m_why(std::move(why))
    { }

    // A new object on each call, owned by the caller and holding its own copy of the reason.
    std::unique_ptr<RunningApps> windowList() override { return std::make_unique<NoneRunningApps>(m_why); }
    std::unique_ptr<Clipboard> clipboard() override { return std::make_unique<NoneClipboard>(m_why); }
    // The reach is ignored, since these actions perform nothing.
    std::unique_ptr<DesktopActions> actions(const StackReach&) override
    {
        return std::make_unique<NoneDesktopActions>(m_why);
    }

private:
    std::string m_why;
};

// Where the session has no display stack this build serves: every service does nothing and says why.
class NoneBackendSet final : public BackendSet {
public:
    // The base is built before m_why, so the shell gets a copy of why and only the last use moves
    // it. Moving it in the base's initialiser would leave m_why without the reason.
    explicit NoneBackendSet(std::string why)
        : BackendSet(std::make_unique<NoneDesktopShell>(why))
        , m_why(std::move(why))
    { }

    ThreadedInputQueue::Backends input() override
    {
        // The maker captures a copy of the reason, not this, so it does not need the set to be
        // alive when it runs.
        return inputWithShell([why = m_why] { return std::make_unique<NoneEventService>(why); });
    }
    std::unique_ptr<KeyMapSource> keyMaps() override { return std::make_unique<NoneKeyMapSource>(m_why); }
    std::unique_ptr<TrustProvider> trust() override { return std::make_unique<NoneTrustProvider>(m_why); }
    std::unique_ptr<ScreenStreamer> screen() override { return std::make_unique<NoneScreenStreamer>(m_why); }

private:
    std::string m_why;
};

} // namespace tessil
