// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"

namespace tessil {

// A wlroots compositor (sway and others) through its own protocols: a virtual pointer and keyboard, the seat's
// keymap, screencopy. The event service's connection also carries the outputs' power, which the shell's actions
// turn off and the next event posted turns on again.
class WlrootsBackendSet final : public BackendSet {
public:
    explicit WlrootsBackendSet(std::unique_ptr<DesktopShell> shell);

    ThreadedInputQueue::Backends input() override;
    std::unique_ptr<KeyMapSource> keyMaps() override;
    std::unique_ptr<TrustProvider> trust() override;
    std::unique_ptr<ScreenStreamer> screen() override;
};

} // namespace tessil
