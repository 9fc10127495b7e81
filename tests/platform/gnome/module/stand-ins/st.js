// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for gi://St: a clipboard that keeps one text.
import {record} from './record.js';

let text = null;

const clipboard = {
    get_text(_type, callback) {
        callback(clipboard, text);
    },
    set_text(type, newText) {
        record('clipboard.set_text', type, newText);
        text = newText;
    },
};

export default {
    ClipboardType: {PRIMARY: 0, CLIPBOARD: 1},
    Clipboard: {get_default: () => clipboard},
};
