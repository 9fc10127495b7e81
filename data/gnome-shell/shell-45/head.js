// SPDX-License-Identifier: GPL-3.0-or-later
// Tessil's GNOME Shell extension for GNOME Shell 45 and later, an ES module.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import St from 'gi://St';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

