// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: builds and shows the one main window.
#pragma once

#include <wx/app.h>

class TamriskApp : public wxApp
{
public:
    bool OnInit() override;
};

wxDECLARE_APP(TamriskApp);
