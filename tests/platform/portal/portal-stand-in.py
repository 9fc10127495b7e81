#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop portal's RemoteDesktop and ScreenCast on the session bus it is started on, for the tests of a portal
# that stops answering: the session starts without a dialog with one 1280x720 stream, and the input calls are
# answered at once until the test calls Hang on /org/tessil/StandIn (org.tessil.StandIn). From then on the input
# calls and OpenPipeWireRemote are held unanswered, until Answer replies to all of them. Calls counts the input
# calls that reached it, Releases those that released a key or a button. Prints "ready" once it owns the portal's
# name.
import sys

from gi.repository import Gio, GLib

PORTAL_PATH = '/org/freedesktop/portal/desktop'
NODE = 42

PORTAL_XML = '''
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="NotifyPointerMotion">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>'''

CONTROL_XML = '''
<node>
  <interface name="org.tessil.StandIn">
    <method name="Hang"/>
    <method name="Answer"/>
    <method name="Calls"><arg type="u" direction="out"/></method>
    <method name="Releases"><arg type="u" direction="out"/></method>
  </interface>
</node>'''

PROPERTIES = {
    'org.freedesktop.portal.RemoteDesktop': {'AvailableDeviceTypes': GLib.Variant('u', 3), 'version': GLib.Variant('u', 1)},
    'org.freedesktop.portal.ScreenCast': {
        'AvailableSourceTypes': GLib.Variant('u', 1),
        'AvailableCursorModes': GLib.Variant('u', 4),
        'version': GLib.Variant('u', 4),
    },
}


class StandIn:
    def __init__(self, bus):
        self.bus = bus
        self.hung = False
        self.held = []
        self.calls = 0
        self.releases = 0

    def sender_part(self, invocation):
        return invocation.get_sender()[1:].replace('.', '_')

    # Answers a request through its Response signal once the call's own reply has gone.
    def respond(self, invocation, options, results):
        path = f'{PORTAL_PATH}/request/{self.sender_part(invocation)}/{options.get("handle_token", "t")}'
        invocation.return_value(GLib.Variant('(o)', (path,)))

        def emit():
            self.bus.emit_signal(None, path, 'org.freedesktop.portal.Request', 'Response',
                                 GLib.Variant('(ua{sv})', (0, results)))
            return GLib.SOURCE_REMOVE
        GLib.idle_add(emit)

    def portal_call(self, _bus, _sender, _path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        if method == 'CreateSession':
            token = arguments[0].get('session_handle_token', 's')
            handle = f'{PORTAL_PATH}/session/{self.sender_part(invocation)}/{token}'
            self.respond(invocation, arguments[0], {'session_handle': GLib.Variant('s', handle)})
        elif method in ('SelectDevices', 'SelectSources'):
            self.respond(invocation, arguments[1], {})
        elif method == 'Start':
            stream = (NODE, {'position': GLib.Variant('(ii)', (0, 0)), 'size': GLib.Variant('(ii)', (1280, 720))})
            self.respond(invocation, arguments[2], {
                'devices': GLib.Variant('u', 3),
                'streams': GLib.Variant('a(ua{sv})', [stream]),
            })
        elif method == 'OpenPipeWireRemote':
            if self.hung:
                self.held.append(invocation)
            else:
                invocation.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', 'no PipeWire here')
        else:
            self.calls += 1
            if method in ('NotifyPointerButton', 'NotifyKeyboardKeysym', 'NotifyKeyboardKeycode') and arguments[3] == 0:
                self.releases += 1
            if self.hung:
                self.held.append(invocation)
            else:
                invocation.return_value(None)

    def portal_property(self, _bus, _sender, _path, interface, name):
        return PROPERTIES[interface][name]

    def control_call(self, _bus, _sender, _path, _interface, method, _parameters, invocation):
        if method == 'Hang':
            self.hung = True
        elif method == 'Answer':
            self.hung = False
            for held in self.held:
                if held.get_method_name() == 'OpenPipeWireRemote':
                    held.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', 'no PipeWire here')
                else:
                    held.return_value(None)
            self.held = []
        elif method in ('Calls', 'Releases'):
            invocation.return_value(GLib.Variant('(u)', (self.calls if method == 'Calls' else self.releases,)))
            return
        invocation.return_value(None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    stand_in = StandIn(bus)
    for interface in Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces:
        bus.register_object(PORTAL_PATH, interface, stand_in.portal_call, stand_in.portal_property, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces:
        bus.register_object('/org/tessil/StandIn', interface, stand_in.control_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print('ready', flush=True)

    def lost(*_):
        print('the portal name is taken', file=sys.stderr, flush=True)
        loop.quit()
    Gio.bus_own_name_on_connection(bus, 'org.freedesktop.portal.Desktop', Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


main()
