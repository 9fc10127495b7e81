// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/StoredPhones.h"
#include "app/cli/CommandLine.h"

#include <cstdio>
#include <functional>

namespace tessil {

// Carries out `tessil phones` or `tessil forget`: through the instance that answers on the control socket,
// so it also cuts off a forgotten phone that is connected, else on the stored state that openStored opens (for
// writing when its argument is true; its error is why the state cannot be read).
// `phones` prints "ID<TAB>NAME" lines on out (and "No paired phones." on err when there are none); errors
// are one line on err. An instance that holds the socket's lock but does not answer is a failure, and nothing
// is changed. Returns the exit status: 0 done, 1 failed or an unknown phone.
int runPhoneCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err,
    const std::function<Result<StoredPhones, std::string>(bool write)>& openStored);

// Carries out `tessil pairing`, `tessil approve` or `tessil deny` through the running instance. `pairing` prints
// the pending request on out as two lines, "Phone: “NAME”" and "Code: 123 456" (and "No pairing request is
// pending." on err when there is none); `approve` and `deny` print nothing when done. Returns the exit status:
// 0 done (or nothing pending for `pairing`), 1 no instance runs, no request is pending to answer, the code
// given is not the pending request's, or the instance could not be asked.
int runPairingCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err);

// Carries out `tessil status`: the running instance's status on out, as lines for a person or, with --json, as one
// JSON object. Returns the exit status: 0 done, 1 no instance runs (said on err) or it could not be asked.
int runStatusCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err);

} // namespace tessil
