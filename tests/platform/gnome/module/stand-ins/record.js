// SPDX-License-Identifier: GPL-3.0-or-later
// What the stand-ins of the shell were asked, in order.
export const calls = [];

export function record(name, ...args) {
    calls.push([name, ...args]);
}
