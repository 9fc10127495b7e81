#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop portal on the session bus it is started on, serving the interfaces of portal-interfaces.xml beside it.
# Prints "ready" once it owns the portal's name. Controlled through org.tessil.StandIn on /org/tessil/StandIn.
#
#   portal-stand-in.py            RemoteDesktop version 1, as Debian 12's portal: the session starts without a
#                                 dialog with one 1280x720 stream, and nothing is remembered.
#   portal-stand-in.py --version 2
#                                 RemoteDesktop version 2, ScreenCast version 4 and the Clipboard, as
#                                 xdg-desktop-portal 1.17 and later: a Start that restores no kept consent shows
#                                 "the dialog", answered as SetAnswer says ("allow", the default, "screen": the
#                                 screen without the keyboard and the pointer, or "refuse") and counted by Asks. persist_mode 2 brings a new restore token at each Start, which
#                                 restores the consent once; a token that is not a UUID is refused as the portal does,
#                                 and Forget drops every kept consent (as the user revoking them). Tokens lists them.
#
# Both: the input calls are answered at once until Hang; from then on they and OpenPipeWireRemote are held
# unanswered, until Answer replies to all of them. Calls counts the input calls that reached it, Releases those that
# released a key or a button. OpenPipeWireRemote is refused in version 1 ("no PipeWire here") and gives one end of a
# socket pair in version 2. The clipboard: Copy(text) makes another program the owner of a text, which
# SelectionRead hands over; Paste(mime type) pastes the session's selection as another program would, through
# SelectionTransfer, and returns the text the session wrote.
import os
import socket
import sys
import uuid

from gi.repository import Gio, GLib

PORTAL_PATH = '/org/freedesktop/portal/desktop'
REMOTE_DESKTOP = 'org.freedesktop.portal.RemoteDesktop'
SCREEN_CAST = 'org.freedesktop.portal.ScreenCast'
CLIPBOARD = 'org.freedesktop.portal.Clipboard'
NODE = 42
TEXT_TYPES = ['text/plain;charset=utf-8', 'text/plain']

CONTROL_XML = '''
<node>
  <interface name="org.tessil.StandIn">
    <method name="Hang"/>
    <method name="Answer"/>
    <method name="Calls"><arg type="u" direction="out"/></method>
    <method name="Releases"><arg type="u" direction="out"/></method>
    <method name="Asks"><arg type="u" direction="out"/></method>
    <method name="SetAnswer"><arg type="s" direction="in"/></method>
    <method name="Tokens"><arg type="as" direction="out"/></method>
    <method name="Forget"/>
    <method name="Copy"><arg type="s" direction="in"/></method>
    <method name="Paste"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  </interface>
</node>'''


def valid_uuid(text):
    try:
        uuid.UUID(text)
        return True
    except ValueError:
        return False


class StandIn:
    def __init__(self, bus, version):
        self.bus = bus
        self.version = version
        self.hung = False
        self.held = []
        self.calls = 0
        self.releases = 0
        self.asks = 0
        self.answer = 'allow'
        # The kept consents: restore token -> the kind of session it restores and the devices chosen.
        self.tokens = {}
        # session handle -> what the session asked for
        self.sessions = {}
        self.remotes = []
        # The clipboard: the session that owns it, or another program's text.
        self.owner = None
        self.text = None
        self.serial = 0
        self.pastes = {}
        self.properties = {
            REMOTE_DESKTOP: {'AvailableDeviceTypes': GLib.Variant('u', 3), 'version': GLib.Variant('u', version)},
            SCREEN_CAST: {
                'AvailableSourceTypes': GLib.Variant('u', 1),
                'AvailableCursorModes': GLib.Variant('u', 4),
                'version': GLib.Variant('u', 4),
            },
            CLIPBOARD: {'version': GLib.Variant('u', 1)},
        }

    def sender_part(self, invocation):
        return invocation.get_sender()[1:].replace('.', '_')

    # Answers a request through its Response signal once the call's own reply has gone.
    def respond(self, invocation, options, results, response=0):
        path = f'{PORTAL_PATH}/request/{self.sender_part(invocation)}/{options.get("handle_token", "t")}'
        invocation.return_value(GLib.Variant('(o)', (path,)))

        def emit():
            self.bus.emit_signal(None, path, 'org.freedesktop.portal.Request', 'Response',
                                 GLib.Variant('(ua{sv})', (response, results)))
            return GLib.SOURCE_REMOVE
        GLib.idle_add(emit)

    def error(self, invocation, text):
        invocation.return_dbus_error('org.freedesktop.portal.Error.InvalidArgument', text)

    # persist_mode and restore_token of a SelectDevices or SelectSources: false once the call was refused.
    def take_persistence(self, invocation, session, options):
        if 'restore_token' in options:
            token = options['restore_token']
            if not valid_uuid(token):
                self.error(invocation, 'Restore token is not a valid UUID string')
                return False
            # Used once, whether it restores anything or not; it restores the devices chosen then.
            kept = self.tokens.pop(token, None)
            if kept is not None and kept[0] == session['kind']:
                session['restored'] = True
                session['devices'] = kept[1]
        session['persist'] = options.get('persist_mode', 0)
        return True

    def start(self, invocation, handle, options):
        session = self.sessions.get(handle)
        if session is None or session['started']:
            self.error(invocation, 'No such session to start')
            return
        session['started'] = True
        if not session['restored']:
            self.asks += 1
            if self.answer == 'refuse':
                self.respond(invocation, options, {}, 1)
                return
            # "screen" shares the screen but neither the keyboard nor the pointer.
            session['devices'] = 0 if self.answer == 'screen' else 3
        stream = (NODE, {'position': GLib.Variant('(ii)', (0, 0)), 'size': GLib.Variant('(ii)', (1280, 720))})
        results = {'streams': GLib.Variant('a(ua{sv})', [stream])}
        if session['kind'] == 'remote':
            results['devices'] = GLib.Variant('u', session['devices'])
        if self.version >= 2:
            if session['persist'] == 2:
                token = str(uuid.uuid4())
                self.tokens[token] = (session['kind'], session['devices'])
                results['restore_token'] = GLib.Variant('s', token)
            if session['clipboard']:
                results['clipboard_enabled'] = GLib.Variant('b', True)
                session['clipboard_enabled'] = True
        self.respond(invocation, options, results)

    def create_session(self, invocation, kind, options):
        token = options.get('session_handle_token', 's')
        handle = f'{PORTAL_PATH}/session/{self.sender_part(invocation)}/{token}'
        self.sessions[handle] = {'kind': kind, 'sender': invocation.get_sender(), 'restored': False, 'persist': 0,
                                 'devices': 3,
                                 'clipboard': False, 'clipboard_enabled': False, 'started': False}
        self.respond(invocation, options, {'session_handle': GLib.Variant('s', handle)})

    def portal_call(self, _bus, _sender, _path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        if interface == CLIPBOARD:
            self.clipboard_call(method, arguments, invocation)
        elif method == 'CreateSession':
            self.create_session(invocation, 'remote' if interface == REMOTE_DESKTOP else 'cast', arguments[0])
        elif method == 'SelectDevices':
            session = self.sessions.get(arguments[0])
            if self.version < 2 or self.take_persistence(invocation, session, arguments[1]):
                self.respond(invocation, arguments[1], {})
        elif method == 'SelectSources':
            session = self.sessions.get(arguments[0])
            options = arguments[1]
            if self.version < 2:
                self.respond(invocation, options, {})
            elif session['kind'] == 'remote' and ('persist_mode' in options or 'restore_token' in options):
                self.error(invocation, 'Remote desktop sessions cannot persist')
            elif session['kind'] == 'remote' or self.take_persistence(invocation, session, options):
                self.respond(invocation, options, {})
        elif method == 'Start':
            self.start(invocation, arguments[0], arguments[2])
        elif method == 'OpenPipeWireRemote':
            if self.hung:
                self.held.append(invocation)
            elif self.version < 2:
                invocation.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', 'no PipeWire here')
            else:
                ours, theirs = socket.socketpair()
                self.remotes.append(ours)
                invocation.return_value_with_unix_fd_list(
                    GLib.Variant('(h)', (0,)), Gio.UnixFDList.new_from_array([theirs.detach()]))
        else:
            self.calls += 1
            if method in ('NotifyPointerButton', 'NotifyKeyboardKeysym', 'NotifyKeyboardKeycode') and arguments[3] == 0:
                self.releases += 1
            if self.hung:
                self.held.append(invocation)
            else:
                invocation.return_value(None)

    def clipboard_session(self, invocation, handle):
        session = self.sessions.get(handle)
        if session is None or session['sender'] != invocation.get_sender() or not session['clipboard_enabled']:
            self.error(invocation, 'The session has no clipboard')
            return None
        return session

    def owner_changed(self, handle, types, is_owner):
        session = self.sessions[handle]
        self.bus.emit_signal(session['sender'], PORTAL_PATH, CLIPBOARD, 'SelectionOwnerChanged', GLib.Variant(
            '(oa{sv})', (handle, {'mime_types': GLib.Variant('as', types),
                                  'session_is_owner': GLib.Variant('b', is_owner)})))

    def clipboard_call(self, method, arguments, invocation):
        handle = arguments[0]
        if method == 'RequestClipboard':
            session = self.sessions.get(handle)
            if session is None or session['kind'] != 'remote' or session['started']:
                self.error(invocation, 'The clipboard is asked for before a remote desktop session starts')
                return
            session['clipboard'] = True
            invocation.return_value(None)
            return
        session = self.clipboard_session(invocation, handle)
        if session is None:
            return
        if method == 'SetSelection':
            self.owner = handle
            self.text = None
            invocation.return_value(None)
            self.owner_changed(handle, arguments[1].get('mime_types', []), True)
        elif method == 'SelectionWrite':
            paste = self.pastes.get(arguments[1])
            if paste is None:
                self.error(invocation, 'No such transfer')
                return
            reader, writer = os.pipe()
            paste['reader'] = reader
            invocation.return_value_with_unix_fd_list(GLib.Variant('(h)', (0,)), Gio.UnixFDList.new_from_array([writer]))
        elif method == 'SelectionWriteDone':
            paste = self.pastes.pop(arguments[1], None)
            invocation.return_value(None)
            if paste is None:
                return
            text = b''
            if 'reader' in paste:
                while chunk := os.read(paste['reader'], 65536):
                    text += chunk
                os.close(paste['reader'])
            if arguments[2]:
                paste['invocation'].return_value(GLib.Variant('(s)', (text.decode(),)))
            else:
                paste['invocation'].return_dbus_error('org.tessil.StandIn.NotHandedOver', 'the session failed it')
        elif method == 'SelectionRead':
            if self.text is None or arguments[1] not in TEXT_TYPES:
                self.error(invocation, 'The clipboard holds no such text')
                return
            reader, writer = os.pipe()
            os.write(writer, self.text.encode())
            os.close(writer)
            invocation.return_value_with_unix_fd_list(GLib.Variant('(h)', (0,)), Gio.UnixFDList.new_from_array([reader]))

    def portal_property(self, _bus, _sender, _path, interface, name):
        return self.properties[interface][name]

    def control_call(self, _bus, _sender, _path, _interface, method, parameters, invocation):
        arguments = parameters.unpack()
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
        elif method in ('Calls', 'Releases', 'Asks'):
            count = {'Calls': self.calls, 'Releases': self.releases, 'Asks': self.asks}[method]
            invocation.return_value(GLib.Variant('(u)', (count,)))
            return
        elif method == 'SetAnswer':
            self.answer = arguments[0]
        elif method == 'Tokens':
            invocation.return_value(GLib.Variant('(as)', (sorted(self.tokens),)))
            return
        elif method == 'Forget':
            self.tokens.clear()
        elif method == 'Copy':
            self.owner = None
            self.text = arguments[0]
            for handle, session in self.sessions.items():
                if session['clipboard_enabled']:
                    self.owner_changed(handle, TEXT_TYPES, False)
        elif method == 'Paste':
            if self.owner is None:
                invocation.return_dbus_error('org.tessil.StandIn.NoOwner', 'no session owns the clipboard')
                return
            self.serial += 1
            self.pastes[self.serial] = {'invocation': invocation}
            session = self.sessions[self.owner]
            self.bus.emit_signal(session['sender'], PORTAL_PATH, CLIPBOARD, 'SelectionTransfer',
                                 GLib.Variant('(osu)', (self.owner, arguments[0], self.serial)))
            return
        invocation.return_value(None)


def main():
    version = 2 if sys.argv[1:] == ['--version', '2'] else 1
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    stand_in = StandIn(bus, version)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'portal-interfaces.xml'), encoding='utf-8') as xml:
        interfaces = Gio.DBusNodeInfo.new_for_xml(xml.read()).interfaces
    for interface in interfaces:
        if interface.name == CLIPBOARD and version < 2:
            continue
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
