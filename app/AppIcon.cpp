// SPDX-License-Identifier: GPL-3.0-or-later
// The icon "aaaa" is compiled into the program as XPM, so the window shows it
// wherever the executable is copied; there is no icon file to lose.
#include "app/AppIcon.h"

#include <wx/icon.h>

#include "app/aaaa.xpm"
#include "app/aaaa16.xpm"

wxIconBundle GetAppIcons()
{
    wxIconBundle icons;
    icons.AddIcon(wxIcon(aaaa_xpm));
    icons.AddIcon(wxIcon(aaaa16_xpm));
    return icons;
}
