// The device paths behind the main window's port name texts, as tooltips.
#include "app/PortToolTips.h"

#include <wx/window.h>

#include "capture/TCommInterface.h"

void ShowPortDeviceToolTips(std::initializer_list<std::pair<wxWindow*, TCommInterface*>> portTexts)
{
    for (const auto& [text, reader] : portTexts)
    {
        const wxString path = reader ? reader->GetPortPath() : wxString();
        if (text->GetToolTipText() == path)
            continue;
        if (path.empty())
            text->UnsetToolTip();
        else
            text->SetToolTip(path);
    }
}
