// SPDX-License-Identifier: GPL-3.0-or-later
// The device paths behind the main window's port name texts, as tooltips.
#include "app/PortToolTips.h"

#include <wx/window.h>

void ShowPortDeviceToolTips(std::initializer_list<std::pair<wxWindow*, wxString>> portTexts)
{
    for (const auto& [text, path] : portTexts)
    {
        if (text->GetToolTipText() == path)
            continue;
        if (path.empty())
            text->UnsetToolTip();
        else
            text->SetToolTip(path);
    }
}
