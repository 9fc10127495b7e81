// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11TrustProvider.h"

#include "platform/x11/X11Connection.h"

namespace tessil {

// Opens a fresh display connection for each question and passes on the reason it fails; an empty
// reason counts as trusted.
bool X11TrustProvider::trusted()
{
    return whyUntrusted().empty();
}

std::string X11TrustProvider::whyUntrusted()
{
    auto display = openX11Display();
    if (!display)
        return display.error();
    return whyNoXTest(display->get());
}

} // namespace tessil
