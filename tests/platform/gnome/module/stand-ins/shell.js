// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the shell's `global`: a display with windows, its selection and two workspaces. Every signal
// connected is counted, so that a test sees what is left connected.
import {record} from './record.js';

export const connected = new Map();
let nextHandler = 1;

function signals(owner, name) {
    return {
        connect(signal, handler) {
            const id = nextHandler++;
            connected.set(id, {owner: name, signal, handler});
            return id;
        },
        disconnect(id) {
            if (!connected.delete(id))
                throw new Error(`${name}: handler ${id} disconnected twice or never connected`);
        },
        emit(signal, ...args) {
            for (const entry of [...connected.values()]) {
                if (entry.owner === name && entry.signal === signal)
                    entry.handler(owner, ...args);
            }
        },
    };
}

export function makeWindow(id, appID, title, sequence) {
    const window = {
        get_id: () => id,
        get_sandboxed_app_id: () => null,
        get_gtk_application_id: () => null,
        get_wm_class: () => appID,
        get_title: () => title,
        get_stable_sequence: () => sequence,
        delete: time => record('window.delete', id, time),
    };
    Object.assign(window, signals(window, `window ${id}`));
    return window;
}

export const windows = [makeWindow(7, 'org.example.Writer', 'Draft', 1), makeWindow(9, 'org.example.Viewer', 'Photo', 2)];

const selection = {};
Object.assign(selection, signals(selection, 'selection'));

let activeWorkspace = 0;
const workspaces = [0, 1].map(index => ({
    activate(time) {
        record('workspace.activate', index, time);
        activeWorkspace = index;
    },
}));

const display = {
    focus_window: windows[1],
    get_tab_list: () => [...windows],
    get_selection: () => selection,
};
Object.assign(display, signals(display, 'display'));

export const shellGlobal = {
    display,
    selection,
    workspace_manager: {
        get_active_workspace_index: () => activeWorkspace,
        get_n_workspaces: () => workspaces.length,
        get_workspace_by_index: index => workspaces[index],
    },
    get_current_time: () => 1234,
};
