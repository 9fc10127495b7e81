// SPDX-License-Identifier: GPL-3.0-or-later
// Tessil's helper inside GNOME Shell: the window list, window activation and closing, workspaces, the overview
// and the clipboard's text, exported on the shell's own session-bus connection as org.tessil.Windows at
// /org/tessil/Windows. Being the shell's connection, the object is reached at the name org.gnome.Shell, which only
// the shell owns: Tessil talks to nothing else. Nothing is exported while the extension is disabled.
'use strict';

const { Gio, GLib, Meta, St } = imports.gi;
const Main = imports.ui.main;

const WindowsInterface = `
<node>
  <interface name="org.tessil.Windows">
    <!-- Each window: id, app id (the sandbox's, the GTK application's, else the Wayland app id or X11 class),
         title, whether it has the focus, and its place in the order windows were opened. -->
    <method name="ListWindows">
      <arg type="a(tssbt)" name="windows" direction="out"/>
    </method>
    <method name="Activate">
      <arg type="t" name="id" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="Close">
      <arg type="t" name="id" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <!-- -1 the previous workspace, 1 the next; nothing past the first or the last. -->
    <method name="SwitchWorkspace">
      <arg type="i" name="step" direction="in"/>
    </method>
    <!-- The active workspace's index and the number of workspaces. -->
    <method name="Workspace">
      <arg type="u" name="index" direction="out"/>
      <arg type="u" name="count" direction="out"/>
    </method>
    <method name="ShowOverview"/>
    <!-- The plain text of the clipboard (empty when it holds none), and replacing it. Only for callers of the
         shell's own user. -->
    <method name="GetClipboardText">
      <arg type="s" name="text" direction="out"/>
    </method>
    <method name="SetClipboardText">
      <arg type="s" name="text" direction="in"/>
    </method>
    <!-- The clipboard's changes of owner are counted, whoever makes them. PlaceClipboardText replaces the text and
         gives the number of its own change; RestoreClipboardText replaces it only while that change is still the
         last (true when it did), so that a text the user or another program copied since is never overwritten. -->
    <method name="PlaceClipboardText">
      <arg type="s" name="text" direction="in"/>
      <arg type="t" name="change" direction="out"/>
    </method>
    <method name="ClipboardChange">
      <arg type="t" name="change" direction="out"/>
    </method>
    <method name="RestoreClipboardText">
      <arg type="s" name="text" direction="in"/>
      <arg type="t" name="change" direction="in"/>
      <arg type="b" name="restored" direction="out"/>
    </method>
    <signal name="WindowsChanged"/>
  </interface>
</node>`;

class TessilWindows {
    constructor() {
        this._object = Gio.DBusExportedObject.wrapJSObject(WindowsInterface, this);
        this._signals = [];
        this._windowSignals = new Map();
        this._changeSource = 0;
        this._clipboardChanges = 0;
    }

    enable() {
        this._object.export(Gio.DBus.session, '/org/tessil/Windows');
        const display = global.display;
        this._signals.push([display, display.connect('window-created', (_display, window) => {
            this._watch(window);
            this._changed();
        })]);
        this._signals.push([display, display.connect('notify::focus-window', () => this._changed())]);
        // Emitted within the change itself, so that a number given after setting the text is that change's.
        const selection = display.get_selection();
        this._signals.push([selection, selection.connect('owner-changed', (_selection, type) => {
            if (type === Meta.SelectionType.SELECTION_CLIPBOARD)
                this._clipboardChanges++;
        })]);
        for (const window of this._windows())
            this._watch(window);
    }

    disable() {
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        // Changes made while disabled go uncounted: a number given before does not stand for the clipboard after.
        this._clipboardChanges++;
        for (const [window, ids] of this._windowSignals) {
            for (const id of ids)
                window.disconnect(id);
        }
        this._windowSignals.clear();
        if (this._changeSource) {
            GLib.source_remove(this._changeSource);
            this._changeSource = 0;
        }
        this._object.unexport();
    }

    _windows() {
        return global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
    }

    _watch(window) {
        if (this._windowSignals.has(window))
            return;
        const ids = ['notify::title', 'notify::wm-class', 'notify::gtk-application-id', 'notify::skip-taskbar']
            .map(name => window.connect(name, () => this._changed()));
        ids.push(window.connect('unmanaged', () => {
            for (const id of this._windowSignals.get(window) ?? [])
                window.disconnect(id);
            this._windowSignals.delete(window);
            this._changed();
        }));
        this._windowSignals.set(window, ids);
    }

    // Several changes in one turn of the shell's loop are told once.
    _changed() {
        if (this._changeSource)
            return;
        this._changeSource = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._changeSource = 0;
            this._object.emit_signal('WindowsChanged', null);
            return GLib.SOURCE_REMOVE;
        });
    }

    _find(id) {
        return this._windows().find(window => window.get_id() === id) ?? null;
    }

    ListWindows() {
        const focus = global.display.focus_window;
        return this._windows().map(window => [
            window.get_id(),
            window.get_sandboxed_app_id() || window.get_gtk_application_id() || window.get_wm_class() || '',
            window.get_title() || '',
            window === focus,
            window.get_stable_sequence(),
        ]);
    }

    Activate(id) {
        const window = this._find(id);
        if (window)
            Main.activateWindow(window);
        return window !== null;
    }

    Close(id) {
        const window = this._find(id);
        if (window)
            window.delete(global.get_current_time());
        return window !== null;
    }

    SwitchWorkspace(step) {
        const manager = global.workspace_manager;
        const target = manager.get_active_workspace_index() + (step < 0 ? -1 : 1);
        if (target < 0 || target >= manager.get_n_workspaces())
            return;
        manager.get_workspace_by_index(target).activate(global.get_current_time());
    }

    Workspace() {
        const manager = global.workspace_manager;
        return [manager.get_active_workspace_index(), manager.get_n_workspaces()];
    }

    ShowOverview() {
        Main.overview.show();
    }

    // The session bus is the user's own already; the clipboard is served only to a caller the bus says runs as
    // the shell's user all the same.
    _fromThisUser(invocation, then) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixUser', new GLib.Variant('(s)', [invocation.get_sender()]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (bus, result) => {
                let uid = -1;
                try {
                    [uid] = bus.call_finish(result).deepUnpack();
                } catch (e) {
                    uid = -1;
                }
                if (uid !== Gio.Credentials.new().get_unix_user()) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        'The clipboard is served to the session\'s own user only');
                    return;
                }
                then();
            });
    }

    GetClipboardTextAsync(_parameters, invocation) {
        this._fromThisUser(invocation, () => {
            St.Clipboard.get_default().get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) => {
                invocation.return_value(new GLib.Variant('(s)', [text ?? '']));
            });
        });
    }

    SetClipboardTextAsync([text], invocation) {
        this._fromThisUser(invocation, () => {
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(null);
        });
    }

    PlaceClipboardTextAsync([text], invocation) {
        this._fromThisUser(invocation, () => {
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(new GLib.Variant('(t)', [this._clipboardChanges]));
        });
    }

    ClipboardChangeAsync(_parameters, invocation) {
        this._fromThisUser(invocation, () => {
            invocation.return_value(new GLib.Variant('(t)', [this._clipboardChanges]));
        });
    }

    RestoreClipboardTextAsync([text, change], invocation) {
        this._fromThisUser(invocation, () => {
            const unchanged = change === this._clipboardChanges;
            if (unchanged)
                St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(new GLib.Variant('(b)', [unchanged]));
        });
    }
}

function init() {
    return new TessilWindows();
}
