// SPDX-License-Identifier: GPL-3.0-or-later
// The program's icon is compiled into the program as XPM, so the window shows it
// wherever the executable is copied; there is no icon file to lose.
#include "app/AppIcon.h"

#include <wx/icon.h>

#include "app/tamrisk-icon16.xpm"
#include "app/tamrisk-icon32.xpm"

wxIconBundle GetAppIcons()
{
    wxIconBundle icons;
    icons.AddIcon(wxIcon(tamrisk_icon32_xpm));
    icons.AddIcon(wxIcon(tamrisk_icon16_xpm));
    return icons;
}
