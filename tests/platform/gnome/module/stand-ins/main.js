// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for resource:///org/gnome/shell/ui/main.js.
import {record} from './record.js';

export function activateWindow(window) {
    record('activateWindow', window.get_id());
}

export const overview = {
    show() {
        record('overview.show');
    },
};
