// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// xcb/xkb.h names struct fields "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
