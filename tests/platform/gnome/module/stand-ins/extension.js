// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for resource:///org/gnome/shell/extensions/extension.js: the base class keeps the metadata.
export class Extension {
    constructor(metadata) {
        this.metadata = metadata;
    }

    get uuid() {
        return this.metadata.uuid;
    }
}
