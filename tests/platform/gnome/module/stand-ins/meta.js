// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for gi://Meta: the values of its enumerations that the extension passes and compares.
export default {
    TabList: {NORMAL_ALL: 2},
    SelectionType: {SELECTION_PRIMARY: 0, SELECTION_CLIPBOARD: 1},
};
