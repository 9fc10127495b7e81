// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace tessil {

// Marks a datagram socket for interactive traffic: expedited forwarding (DSCP 46) on the wire and the
// interactive band of the local queueing discipline, as for voice. Best effort: a network or kernel that refuses
// the marks still carries the datagrams.
void markInteractiveVoice(qintptr descriptor, bool ipv6);

} // namespace tessil
