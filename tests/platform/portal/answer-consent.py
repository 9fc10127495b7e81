#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Answers the desktop portal's remote desktop dialog of a headless mutter as a person at the keyboard would,
# through a remote desktop session of mutter's own: "allow" switches "Allow remote interaction" on (the first
# control the Tab key reaches) and presses Share (Alt+S); "screen" presses Share alone, sharing the screen but not
# the keyboard and pointer; "cast" answers the dialog of a screen cast alone, selecting the monitor (the first
# control the Tab key reaches there) and pressing Share; "refuse" closes the dialog (Escape).
# The dialog has the keyboard once the window of the tests, whose wev log is given, loses it. The keyboard is made
# first: once the window has it (past the given line of the log) the script prints "ready", and the caller may
# bring the dialog; the keys go once the window loses the keyboard.
#   answer-consent.py allow|screen|cast|refuse WEV_LOG FROM_LINE
import sys
import time

import dbus

KEYS = {"Tab": 0xFF09, "space": 0x20, "Alt_L": 0xFFE9, "s": 0x73, "Escape": 0xFF1B, "Shift_L": 0xFFE1}


def await_line(log, start, text, seconds=30):
    """Waits for a line holding the text past the given line of the log; false when none comes in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(log, encoding="utf-8", errors="replace") as lines:
            if any(text in line for line in lines.readlines()[start:]):
                return True
        time.sleep(0.05)
    return False


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("allow", "screen", "cast", "refuse"):
        print("usage: answer-consent.py allow|screen|cast|refuse WEV_LOG FROM_LINE", file=sys.stderr)
        return 2
    bus = dbus.SessionBus()
    service = "org.gnome.Mutter.RemoteDesktop"
    desktop = dbus.Interface(bus.get_object(service, "/org/gnome/Mutter/RemoteDesktop"), service)
    session = dbus.Interface(bus.get_object(service, desktop.CreateSession()), service + ".Session")
    session.Start()

    def key(name, down):
        session.NotifyKeyboardKeysym(dbus.UInt32(KEYS[name]), dbus.Boolean(down))

    def tap(*names):
        for name in names:
            key(name, True)
        for name in reversed(names):
            key(name, False)

    # mutter makes the session's keyboard at its first event and loses that event.
    tap("Shift_L")
    log, start = sys.argv[2], int(sys.argv[3])
    if not await_line(log, start, "wl_keyboard] enter:"):
        print("answer-consent.py: the window did not get the keyboard", file=sys.stderr)
        return 1
    print("ready", flush=True)
    if not await_line(log, start, "wl_keyboard] leave:"):
        print("answer-consent.py: no dialog took the keyboard from the window", file=sys.stderr)
        return 1
    if sys.argv[1] in ("allow", "cast"):
        tap("Tab")
        tap("space")
        tap("Alt_L", "s")
    elif sys.argv[1] == "screen":
        tap("Alt_L", "s")
    else:
        tap("Escape")
    session.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
