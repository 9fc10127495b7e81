// SPDX-License-Identifier: GPL-3.0-or-later
// The ES-module form of Tessil's GNOME Shell extension (GNOME Shell 45 and later), run by gjs outside a shell: its
// imports of the shell are mapped to the stand-ins beside this file, which record what they are asked, and the
// extension serves on a real session bus of the test's own (dbus-run-session). Callers are a second connection of
// this process (gjs, the program the test installs it for) and gdbus, another program of the session.
//   gjs -m ExtensionModuleTest.js FORM_FOLDER
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const [formFolder] = System.programArgs;
const standIns = GLib.build_filenamev([GLib.path_get_dirname(GLib.filename_from_uri(import.meta.url)[0]),
    'stand-ins']);
const standIn = name => `file://${standIns}/${name}`;

// What the extension may import, each with the shell versions that provide it. The shell's modules are resources
// under /org/gnome/shell, as GNOME Shell's js/js-resources.gresource.xml compiles them: extensions/extension.js,
// which exports the Extension base class from 45 on (GNOME Shell 45's port guide for extensions, gjs.guide), and
// ui/main.js, both still listed in the resource file of a release of 48 or later (gitlab.gnome.org/GNOME/gnome-shell,
// js/js-resources.gresource.xml, the one that lists misc/timeLimitsManager.js), and the Extension class declared
// for 49 by the shell's published type definitions (gjsify/gnome-shell). The gi namespaces are gjs's own (Gio, GLib) and the shell's libraries (Meta,
// St), which every shell of the range loads.
const allShells = ['45', '46', '47', '48', '49'];
const importable = new Map([
    ['gi://Gio', {shells: allShells, standIn: null}],
    ['gi://GLib', {shells: allShells, standIn: null}],
    ['gi://Meta', {shells: allShells, standIn: standIn('meta.js')}],
    ['gi://St', {shells: allShells, standIn: standIn('st.js')}],
    ['resource:///org/gnome/shell/extensions/extension.js', {shells: allShells, standIn: standIn('extension.js')}],
    ['resource:///org/gnome/shell/ui/main.js', {shells: allShells, standIn: standIn('main.js')}],
]);

const failures = [];
let current = '';
function check(condition, what) {
    if (!condition)
        failures.push(`${current}: ${what}`);
}

function readText(path) {
    return new TextDecoder().decode(GLib.file_get_contents(path)[1]);
}

// The module with the shell's imports pointed at the stand-ins, written to a folder of its own.
function loadable(source) {
    return source.replace(/(\bfrom\s+)'([^']+)'/g, (whole, from, specifier) => {
        const target = importable.get(specifier)?.standIn;
        return target ? `${from}'${target}'` : whole;
    });
}

function call(connection, path, iface, method, parameters = null) {
    return new Promise(resolve => {
        connection.call(Gio.DBus.session.get_unique_name(), path, iface, method, parameters, null,
            Gio.DBusCallFlags.NONE, -1, null, (_connection, result) => {
                try {
                    resolve({reply: _connection.call_finish(result).recursiveUnpack()});
                } catch (e) {
                    resolve({error: Gio.DBusError.get_remote_error(e) ?? e.message});
                }
            });
    });
}

const windowsCall = (connection, method, parameters) =>
    call(connection, '/org/tessil/Windows', 'org.tessil.Windows', method, parameters);
const register = connection => call(connection, '/org/tessil/Extension', 'org.tessil.Extension', 'Register');
const notExported = 'org.freedesktop.DBus.Error.UnknownMethod';
const denied = 'org.freedesktop.DBus.Error.AccessDenied';

function connect() {
    const address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, null);
    return Gio.DBusConnection.new_for_address_sync(address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, null, null);
}

// gdbus, another program of the same user on the same bus.
function gdbus(path, method) {
    return new Promise(resolve => {
        const process = Gio.Subprocess.new(['gdbus', 'call', '--session', '--dest',
            Gio.DBus.session.get_unique_name(), '--object-path', path, '--method', method],
        Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_PIPE);
        process.communicate_utf8_async(null, null, (_process, result) => {
            const [, stdout, stderr] = process.communicate_utf8_finish(result);
            resolve({succeeded: process.get_successful(), output: stdout + stderr});
        });
    });
}

function turns(count = 20) {
    return new Promise(resolve => GLib.timeout_add(GLib.PRIORITY_DEFAULT, count, () => {
        resolve();
        return GLib.SOURCE_REMOVE;
    }));
}

async function until(condition) {
    for (let i = 0; i < 250; i++) {
        if (await condition())
            return true;
        await turns();
    }
    return false;
}

async function main() {
    const source = readText(`${formFolder}/extension.js`);
    const metadata = JSON.parse(readText(`${formFolder}/metadata.json`));

    current = 'every import exists in each shell the metadata names';
    const specifiers = [...source.matchAll(/^\s*import\b[^;]*?\bfrom\s+'([^']+)'/gm)].map(match => match[1]);
    check(specifiers.length === 6, `${specifiers.length} imports: ${specifiers.join(', ')}`);
    check(!/\bimports\.(gi|ui|misc)\b/.test(source), 'the shell\'s old module form is used');
    for (const specifier of specifiers) {
        const known = importable.get(specifier);
        check(known !== undefined, `${specifier} is not a module of GNOME Shell 45 to 49`);
        for (const shell of metadata['shell-version'])
            check(known?.shells.includes(shell), `${specifier} is not in GNOME Shell ${shell}`);
    }
    check(JSON.stringify(metadata['shell-version']) === JSON.stringify(allShells),
        `shell-version ${metadata['shell-version']}`);
    check(metadata.uuid === 'tessil@tessil.app', `uuid ${metadata.uuid}`);

    const record = await import(standIn('record.js'));
    const shell = await import(standIn('shell.js'));
    globalThis.global = shell.shellGlobal;
    const folder = GLib.dir_make_tmp('tessil-extension-XXXXXX');
    GLib.file_set_contents(`${folder}/extension.js`, loadable(source));
    const {default: TessilExtension} = await import(`file://${folder}/extension.js`);
    const {Extension} = await import(standIn('extension.js'));
    current = 'the default export is the shell\'s Extension';
    check(TessilExtension.prototype instanceof Extension, 'not a subclass of Extension');

    // Served to this program, gjs, as if it were tessil.
    const extension = new TessilExtension({...metadata, 'tessil-programs': ['/usr/bin/gjs']});
    extension.enable();
    const tessil = connect();

    current = 'before tessil registers, nothing is exported';
    check((await windowsCall(tessil, 'ListWindows')).error === notExported, 'ListWindows answered');
    check((await gdbus('/org/tessil/Windows', 'org.tessil.Windows.GetClipboardText')).output.includes(notExported),
        'gdbus read the clipboard');

    current = 'another program cannot register';
    const refused = await gdbus('/org/tessil/Extension', 'org.tessil.Extension.Register');
    check(!refused.succeeded && refused.output.includes(denied), refused.output);
    check((await windowsCall(tessil, 'ListWindows')).error === notExported, 'exported after a refused Register');

    current = 'the registered program is served';
    check(!(await register(tessil)).error, 'Register refused');
    check(!(await register(tessil)).error, 'a second Register of the same connection refused');
    const listed = (await windowsCall(tessil, 'ListWindows')).reply;
    check(JSON.stringify(listed) ===
        JSON.stringify([[[7, 'org.example.Writer', 'Draft', false, 1], [9, 'org.example.Viewer', 'Photo', true, 2]]]),
    JSON.stringify(listed));
    record.calls.length = 0;
    check((await windowsCall(tessil, 'Activate', new GLib.Variant('(t)', [9]))).reply?.[0] === true, 'Activate');
    check((await windowsCall(tessil, 'Activate', new GLib.Variant('(t)', [8]))).reply?.[0] === false,
        'Activate of a window that is not there');
    check((await windowsCall(tessil, 'Close', new GLib.Variant('(t)', [7]))).reply?.[0] === true, 'Close');
    await windowsCall(tessil, 'SwitchWorkspace', new GLib.Variant('(i)', [-1]));
    await windowsCall(tessil, 'SwitchWorkspace', new GLib.Variant('(i)', [1]));
    await windowsCall(tessil, 'SwitchWorkspace', new GLib.Variant('(i)', [1]));
    check(JSON.stringify((await windowsCall(tessil, 'Workspace')).reply) === '[1,2]', 'Workspace');
    await windowsCall(tessil, 'ShowOverview');
    await windowsCall(tessil, 'SetClipboardText', new GLib.Variant('(s)', ['héllo ✓']));
    check((await windowsCall(tessil, 'GetClipboardText')).reply?.[0] === 'héllo ✓', 'the clipboard\'s text');
    check(JSON.stringify(record.calls) === JSON.stringify([['activateWindow', 9], ['window.delete', 7, 1234],
        ['workspace.activate', 1, 1234], ['overview.show'], ['clipboard.set_text', 1, 'héllo ✓']]),
    JSON.stringify(record.calls));

    current = 'the clipboard is put back only over the paste\'s own change';
    const placed = (await windowsCall(tessil, 'PlaceClipboardText', new GLib.Variant('(s)', ['ж']))).reply?.[0];
    shell.shellGlobal.selection.emit('owner-changed', 1);
    check((await windowsCall(tessil, 'RestoreClipboardText', new GLib.Variant('(st)', ['before', placed])))
        .reply?.[0] === false, 'restored over a later change');
    const own = (await windowsCall(tessil, 'ClipboardChange')).reply?.[0];
    check((await windowsCall(tessil, 'RestoreClipboardText', new GLib.Variant('(st)', ['before', own])))
        .reply?.[0] === true, 'not restored over its own change');

    current = 'while tessil is served, other callers are refused';
    const other = await gdbus('/org/tessil/Windows', 'org.tessil.Windows.GetClipboardText');
    check(!other.succeeded && other.output.includes(denied), other.output);
    const second = connect();
    check((await register(second)).error === denied, 'a second tessil registered beside the first');
    check((await windowsCall(second, 'ListWindows')).error === denied, 'a second connection was served');

    current = 'when tessil leaves the bus, the methods go';
    tessil.close_sync(null);
    check(await until(async () => (await windowsCall(second, 'ListWindows')).error === notExported),
        'still exported');
    check(!(await register(second)).error, 'the next tessil cannot register');
    check(!(await windowsCall(second, 'Workspace')).error, 'the next tessil is not served');

    current = 'disabled, nothing is exported and nothing stays connected';
    extension.disable();
    check((await register(second)).error === notExported, 'Register is still there');
    check((await windowsCall(second, 'Workspace')).error === notExported, 'the windows are still served');
    check(shell.connected.size === 0, `${shell.connected.size} signal handlers left`);

    current = 'a paste of before the extension was disabled is not put back after it is enabled again';
    extension.enable();
    check(!(await register(second)).error, 'Register refused');
    const pasted = (await windowsCall(second, 'PlaceClipboardText', new GLib.Variant('(s)', ['ж']))).reply?.[0];
    extension.disable();
    extension.enable();
    check(!(await register(second)).error, 'Register refused after enabling again');
    check((await windowsCall(second, 'RestoreClipboardText', new GLib.Variant('(st)', ['before', pasted])))
        .reply?.[0] === false, 'restored over changes it may have missed');
    extension.disable();

    current = 'a program the extension was not installed for is refused';
    const forOther = new TessilExtension({...metadata, 'tessil-programs': ['/usr/bin/gdbus', '/nonexistent/tessil']});
    forOther.enable();
    check((await register(second)).error === denied, 'gjs registered as gdbus');
    forOther.disable();
}

const loop = GLib.MainLoop.new(null, false);
let crashed = null;
main().catch(e => {
    crashed = e;
}).finally(() => loop.quit());
loop.run();
if (crashed)
    failures.push(`${current}: ${crashed}\n${crashed.stack}`);
for (const failure of failures)
    printerr(`FAIL ${failure}`);
print(failures.length ? `${failures.length} failed` : 'passed');
System.exit(failures.length ? 1 : 0);
