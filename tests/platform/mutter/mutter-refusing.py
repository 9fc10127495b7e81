#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A mutter that restricts who may open a remote desktop session, on the session bus it is started on: its
# org.gnome.Mutter.RemoteDesktop answers CreateSession with org.freedesktop.DBus.Error.AccessDenied and counts the
# calls (Calls on /org/tessil/StandIn, org.tessil.StandIn). Prints "ready" once it owns the name.
import sys

from gi.repository import Gio, GLib

XML = '''
<node>
  <interface name="org.gnome.Mutter.RemoteDesktop">
    <method name="CreateSession"><arg type="o" direction="out"/></method>
    <property name="Version" type="i" access="read"/>
  </interface>
  <interface name="org.tessil.StandIn">
    <method name="Calls"><arg type="u" direction="out"/></method>
  </interface>
</node>'''


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    calls = [0]

    def call(_bus, _sender, _path, _interface, method, _parameters, invocation):
        if method == 'CreateSession':
            calls[0] += 1
            invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                                         'Only the session\'s own remote desktop server may do this')
        else:
            invocation.return_value(GLib.Variant('(u)', (calls[0],)))

    interfaces = Gio.DBusNodeInfo.new_for_xml(XML).interfaces
    bus.register_object('/org/gnome/Mutter/RemoteDesktop', interfaces[0], call,
                        lambda *_: GLib.Variant('i', 1), None)
    bus.register_object('/org/tessil/StandIn', interfaces[1], call, None, None)
    loop = GLib.MainLoop()

    def lost(*_):
        print('the name is taken', file=sys.stderr, flush=True)
        loop.quit()
    Gio.bus_own_name_on_connection(bus, 'org.gnome.Mutter.RemoteDesktop', Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print('ready', flush=True), lost)
    loop.run()


main()
