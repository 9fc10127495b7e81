// SPDX-License-Identifier: GPL-3.0-or-later
// Tessil's GNOME Shell extension for GNOME Shell 43 and 44, in the shell's own module form of those versions.
'use strict';

const { Gio, GLib, Meta, St } = imports.gi;
const Main = imports.ui.main;

