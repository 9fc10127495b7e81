// Tessil's helper inside GNOME Shell: the window list, window activation and closing, workspaces, the overview
// and the clipboard's text, exported on the shell's own session-bus connection as org.tessil.Windows at
// /org/tessil/Windows. Being the shell's connection, the object is reached at the name org.gnome.Shell, which only
// the shell owns: Tessil talks to nothing else.
//
// Whom it serves. Every program of the session may call the shell, and the bus tells only that a caller runs as
// the session's user, which every one of them does. So the service is for one caller: a `tessil` that introduced
// itself with Register. Register is granted when the caller's process, as the bus daemon recorded it at connection
// time, runs one of the programs the extension was installed for (compared by file identity, so neither a copy
// elsewhere, a path bind-mounted over in another mount namespace nor a replaced file passes). Where the bus hands
// out a pidfd of the caller (ProcessFD), the check is pinned to that process; where it gives only the ProcessID,
// the process's start time is read around the check and the bus is asked again afterwards, so that a process which
// left, and whose number went to a `tessil`, does not pass. From then on the object is exported, and answers, for
// that one connection only, whose unique name the bus never gives to another; it is withdrawn when that
// connection leaves the bus. A secret handed over by `tessil` would add nothing: anything the extension could
// check it against, another program of the same user could read.
//
// What this cannot stop: a program of the same user that starts the installed `tessil` under its own control
// (a preloaded library, a debugger), or that installs a shell extension of its own. It closes the plain door of
// any session program reading the clipboard and closing windows, with or without `tessil` running.
//
// This file is shared by both forms of the extension: the build puts the imports of each form's module system
// before it and the form's entry point after it.

const ExtensionInterface = `
<node>
  <interface name="org.tessil.Extension">
    <!-- Asks that org.tessil.Windows be served to the caller's connection; refused to any program but tessil,
         and while another tessil is served. -->
    <method name="Register"/>
  </interface>
</node>`;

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
    <!-- The plain text of the clipboard (empty when it holds none), and replacing it. -->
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

const accessDenied = 'org.freedesktop.DBus.Error.AccessDenied';

// The clipboard's changes of owner, counted for as long as the shell runs: a service made anew at each enable
// (as GNOME Shell 45 and later want) never gives out a number that stood for another change before.
const clipboard = {changes: 0};

// The file behind a path, symbolic links (and /proc's links to a process's program) followed: its device and
// inode. Null when it cannot be read.
function fileIdentity(path) {
    try {
        return Gio.File.new_for_path(path).query_info('id::file', Gio.FileQueryInfoFlags.NONE, null)
            .get_attribute_string('id::file');
    } catch (e) {
        return null;
    }
}

function readText(path) {
    try {
        const [, bytes] = GLib.file_get_contents(path);
        return new TextDecoder().decode(bytes);
    } catch (e) {
        return null;
    }
}

// When the process started, in clock ticks since boot: together with its number, the process itself.
function startTime(pid) {
    const stat = readText(`/proc/${pid}/stat`);
    if (stat === null)
        return null;
    // The program's name, in parentheses, may hold spaces and parentheses itself.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[19] ?? null;
}

// The number of the process a pidfd stands for; -1 once it has ended.
function pidOfPidfd(fd) {
    const match = /^Pid:\s*(-?\d+)/m.exec(readText(`/proc/self/fdinfo/${fd}`) ?? '');
    return match ? Number(match[1]) : -1;
}

function closeDescriptors(fds) {
    for (const fd of fds) {
        try {
            GLib.close(fd);
        } catch (e) {
        }
    }
}

function busCall(method, parameters, replyType, callback) {
    Gio.DBus.session.call_with_unix_fd_list('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        method, parameters, new GLib.VariantType(replyType), Gio.DBusCallFlags.NONE, -1, null, null,
        (bus, result) => {
            let reply = null, fds = [];
            try {
                const [variant, fdList] = bus.call_with_unix_fd_list_finish(result);
                fds = fdList ? fdList.steal_fds() : [];
                reply = variant.recursiveUnpack();
            } catch (e) {
                reply = null;
            }
            callback(reply, fds);
        });
}

class TessilService {
    // programs: the paths of the tessil programs served.
    constructor(programs) {
        this._programs = programs;
        this._extensionObject = Gio.DBusExportedObject.wrapJSObject(ExtensionInterface, this);
        this._object = Gio.DBusExportedObject.wrapJSObject(WindowsInterface, this);
        this._enabled = false;
        this._client = null;
        this._clientWatch = 0;
        this._signals = [];
        this._windowSignals = new Map();
        this._changeSource = 0;
    }

    enable() {
        this._enabled = true;
        this._extensionObject.export(Gio.DBus.session, '/org/tessil/Extension');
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
                clipboard.changes++;
        })]);
        for (const window of this._windows())
            this._watch(window);
    }

    disable() {
        this._enabled = false;
        this._dropClient();
        this._extensionObject.unexport();
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        // Changes made while disabled go uncounted: a number given before does not stand for the clipboard after.
        clipboard.changes++;
        for (const [window, ids] of this._windowSignals) {
            for (const id of ids)
                window.disconnect(id);
        }
        this._windowSignals.clear();
        if (this._changeSource) {
            GLib.source_remove(this._changeSource);
            this._changeSource = 0;
        }
    }

    RegisterAsync(_parameters, invocation) {
        const sender = invocation.get_sender();
        if (sender === this._client) {
            invocation.return_value(null);
            return;
        }
        this._runsTessil(sender, allowed => {
            if (!this._enabled) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownObject', 'The extension is disabled');
            } else if (allowed && this._client === sender) {
                // Registered by a call of its own in the meantime.
                invocation.return_value(null);
            } else if (!allowed) {
                invocation.return_dbus_error(accessDenied,
                    'Tessil\'s GNOME Shell extension serves only the tessil program it was installed for');
            } else if (this._client !== null && this._client !== sender) {
                invocation.return_dbus_error(accessDenied, 'Tessil\'s GNOME Shell extension serves another tessil');
            } else {
                this._serve(sender);
                invocation.return_value(null);
            }
        });
    }

    // Whether the connection's process runs one of the programs served; told to then().
    _runsTessil(sender, then) {
        const allowed = this._programs.map(fileIdentity).filter(identity => identity !== null);
        busCall('GetConnectionCredentials', new GLib.Variant('(s)', [sender]), '(a{sv})', (reply, fds) => {
            const credentials = reply?.[0] ?? {};
            const pid = credentials.ProcessID ?? 0;
            const pidfd = credentials.ProcessFD !== undefined ? fds[credentials.ProcessFD] ?? -1 : -1;
            const started = pid > 0 ? startTime(pid) : null;
            const runs = started !== null && allowed.includes(fileIdentity(`/proc/${pid}/exe`)) &&
                startTime(pid) === started && (pidfd < 0 || pidOfPidfd(pidfd) === pid);
            closeDescriptors(fds);
            if (!runs || pidfd >= 0) {
                then(runs);
                return;
            }
            busCall('GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), '(u)',
                again => then(again?.[0] === pid && startTime(pid) === started));
        });
    }

    _serve(sender) {
        this._client = sender;
        this._object.export(Gio.DBus.session, '/org/tessil/Windows');
        // Told at once when the name is already gone.
        this._clientWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null, () => this._dropClient());
    }

    _dropClient() {
        if (this._clientWatch) {
            Gio.bus_unwatch_name(this._clientWatch);
            this._clientWatch = 0;
        }
        if (this._client !== null) {
            this._client = null;
            this._object.unexport();
        }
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
            if (this._client !== null)
                this._object.emit_signal('WindowsChanged', null);
            return GLib.SOURCE_REMOVE;
        });
    }

    _find(id) {
        return this._windows().find(window => window.get_id() === id) ?? null;
    }

    // Runs a method for the served connection only. The object is exported for it alone, but the shell's
    // connection answers whoever sends to the path.
    _forClient(invocation, answer) {
        if (invocation.get_sender() !== this._client) {
            invocation.return_dbus_error(accessDenied, 'Tessil\'s GNOME Shell extension serves another program');
            return;
        }
        answer();
    }

    ListWindowsAsync(_parameters, invocation) {
        this._forClient(invocation, () => {
            const focus = global.display.focus_window;
            const windows = this._windows().map(window => [
                window.get_id(),
                window.get_sandboxed_app_id() || window.get_gtk_application_id() || window.get_wm_class() || '',
                window.get_title() || '',
                window === focus,
                window.get_stable_sequence(),
            ]);
            invocation.return_value(new GLib.Variant('(a(tssbt))', [windows]));
        });
    }

    ActivateAsync([id], invocation) {
        this._forClient(invocation, () => {
            const window = this._find(id);
            if (window)
                Main.activateWindow(window);
            invocation.return_value(new GLib.Variant('(b)', [window !== null]));
        });
    }

    CloseAsync([id], invocation) {
        this._forClient(invocation, () => {
            const window = this._find(id);
            if (window)
                window.delete(global.get_current_time());
            invocation.return_value(new GLib.Variant('(b)', [window !== null]));
        });
    }

    SwitchWorkspaceAsync([step], invocation) {
        this._forClient(invocation, () => {
            const manager = global.workspace_manager;
            const target = manager.get_active_workspace_index() + (step < 0 ? -1 : 1);
            if (target >= 0 && target < manager.get_n_workspaces())
                manager.get_workspace_by_index(target).activate(global.get_current_time());
            invocation.return_value(null);
        });
    }

    WorkspaceAsync(_parameters, invocation) {
        this._forClient(invocation, () => {
            const manager = global.workspace_manager;
            invocation.return_value(new GLib.Variant('(uu)',
                [manager.get_active_workspace_index(), manager.get_n_workspaces()]));
        });
    }

    ShowOverviewAsync(_parameters, invocation) {
        this._forClient(invocation, () => {
            Main.overview.show();
            invocation.return_value(null);
        });
    }

    GetClipboardTextAsync(_parameters, invocation) {
        this._forClient(invocation, () => {
            St.Clipboard.get_default().get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) => {
                invocation.return_value(new GLib.Variant('(s)', [text ?? '']));
            });
        });
    }

    SetClipboardTextAsync([text], invocation) {
        this._forClient(invocation, () => {
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(null);
        });
    }

    PlaceClipboardTextAsync([text], invocation) {
        this._forClient(invocation, () => {
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(new GLib.Variant('(t)', [clipboard.changes]));
        });
    }

    ClipboardChangeAsync(_parameters, invocation) {
        this._forClient(invocation, () => {
            invocation.return_value(new GLib.Variant('(t)', [clipboard.changes]));
        });
    }

    RestoreClipboardTextAsync([text, change], invocation) {
        this._forClient(invocation, () => {
            const unchanged = change === clipboard.changes;
            if (unchanged)
                St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            invocation.return_value(new GLib.Variant('(b)', [unchanged]));
        });
    }
}
