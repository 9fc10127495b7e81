// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"

namespace tessil {

// An X11 session: input through XTEST, the keymap of the XTEST keyboard, the screen over XCB. Each service keeps a
// connection of its own on the thread that uses it, as an XCB connection's events go to whoever reads them.
class X11BackendSet final : public BackendSet {
public:
    explicit X11BackendSet(std::unique_ptr<DesktopShell> shell);

    ThreadedInputQueue::Backends input() override;
    std::unique_ptr<KeyMapSource> keyMaps() override;
    std::unique_ptr<TrustProvider> trust() override;
    std::unique_ptr<ScreenStreamer> screen() override;
};

} // namespace tessil
