#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop around the program under test: a tray host (a StatusNotifierWatcher with its host on the
session bus, reading the item's menu over com.canonical.dbusmenu as a panel does) and an assistive technology
(AT-SPI) that finds controls by role and name and presses them.

Prints "ready" once the tray host is up, then answers each command line on standard input with one JSON line:
  tray                      the registered item: its properties and its menu, as a tree
  tray-click ID             chooses the menu entry ID, as a click in the panel's menu does
  a11y PID                  the accessible objects of the application with process PID that are showing
  press PID ROLE NAME       the named control's first action (a button's press), through AT-SPI; waits up to five
                            seconds for the control to show
"""
import hashlib
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []  # (bus name, object path)
bus = None


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        if item not in items:
            items.append(item)
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (item[0] + item[1],)))
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [s + p for s, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(service, path, interface, method, args, reply_type):
    result = bus.call_sync(service, path, interface, method, args, GLib.VariantType(reply_type),
                           Gio.DBusCallFlags.NONE, 5000, None)
    return result.unpack()


def menu_tree(node):
    item_id, props, children = node
    entry = {"id": item_id}
    for key in ("label", "enabled", "visible", "type", "toggle-type", "toggle-state", "children-display"):
        if key in props:
            entry[key] = props[key]
    entry["children"] = [menu_tree(child) for child in children]
    return entry


def tray():
    if not items:
        return {"error": "no item registered"}
    service, path = items[-1]
    props = call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
    answer = {key: props.get(key) for key in ("Status", "IconName", "Title", "Category", "Id")}
    tooltip = props.get("ToolTip")
    answer["ToolTip"] = list(tooltip)[2:] if tooltip else None
    pixmaps = props.get("IconPixmap") or []
    answer["IconPixmapSizes"] = [[w, h] for w, h, _ in pixmaps]
    # Tells the icons apart without shipping their pixels.
    answer["IconPixmapHash"] = hashlib.sha256(b"".join(bytes(data) for _, _, data in pixmaps)).hexdigest()
    menu = props.get("Menu")
    if menu:
        _, layout = call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        answer["menu"] = menu_tree(layout)
    return answer


def tray_click(item_id):
    service, path = items[-1]
    props = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
    menu = props[0]
    call(service, menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    bus.call_sync(service, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("i", 0), int(time.time()))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    return {"ok": True}


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(accessible, depth=0):
    try:
        states = accessible.get_state_set()
        showing = states.contains(Atspi.StateType.SHOWING)
        entry = {
            "role": accessible.get_role_name(),
            "name": accessible.get_name(),
            "showing": showing,
            "enabled": states.contains(Atspi.StateType.ENABLED),
            "checked": states.contains(Atspi.StateType.CHECKED),
            "focused": states.contains(Atspi.StateType.FOCUSED),
            "depth": depth,
        }
        yield accessible, entry
        for i in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(i)
            if child is not None:
                yield from walk(child, depth + 1)
    except GLib.Error:
        return


def a11y(pid):
    app = application(pid)
    if app is None:
        return {"error": "no accessible application with process %d" % pid}
    return {"objects": [entry for _, entry in walk(app) if entry["showing"] or entry["depth"] <= 1]}


def press(pid, role, name):
    deadline = time.monotonic() + 5
    while True:
        answer = press_once(pid, role, name)
        if "ok" in answer or time.monotonic() > deadline:
            return answer
        time.sleep(0.1)


def press_once(pid, role, name):
    app = application(pid)
    if app is None:
        return {"error": "no accessible application with process %d" % pid}
    for accessible, entry in walk(app):
        if entry["role"] == role and entry["name"] == name and entry["showing"]:
            action = accessible.get_action_iface()
            if action is None or action.get_n_actions() == 0:
                return {"error": "%s %r has no action" % (role, name)}
            action.do_action(0)
            return {"ok": True}
    return {"error": "no showing %s named %r" % (role, name)}


def answer(line):
    words = line.rstrip("\n").split(" ", 3)
    try:
        if words[0] == "tray":
            return tray()
        if words[0] == "tray-click":
            return tray_click(words[1])
        if words[0] == "a11y":
            return a11y(int(words[1]))
        if words[0] == "press":
            return press(int(words[1]), words[2].replace("_", " "), words[3])
        return {"error": "unknown command " + words[0]}
    except GLib.Error as error:
        return {"error": error.message}


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    print(json.dumps(answer(line)), flush=True)
    return True


def main():
    global bus, loop
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get_property, None)
    loop = GLib.MainLoop()

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        print("the tray host's name is taken", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_input)
    loop.run()


if __name__ == "__main__":
    main()
