// SPDX-License-Identifier: GPL-3.0-or-later
// The program's icon in its two sizes, 32x32 and 16x16.
#pragma once

#include <wx/iconbndl.h>

wxIconBundle GetAppIcons();
