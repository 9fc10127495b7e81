// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <chrono>

namespace tessil {

// A connection whose peer is gone without a word (out of range, powered off) is found out by TCP keep-alive
// probes: after idle seconds without traffic, one probe every interval, and the connection ends after count
// unanswered ones. Data left unacknowledged for as long ends it too.
struct KeepAlive {
    std::chrono::seconds idle { 60 };
    std::chrono::seconds interval { 10 };
    int count = 6;
};

// Sets keep-alive on a connected TCP socket. Best effort: a kernel that refuses an option leaves the connection as
// it was.
void setKeepAlive(qintptr descriptor, const KeepAlive& keepAlive = {});

} // namespace tessil
