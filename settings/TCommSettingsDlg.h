// The settings dialog's behaviour. (Placeholder until the dialog is built.)
#pragma once

#include <wx/dialog.h>

class TCommSettingsDlg : public wxDialog
{
public:
    explicit TCommSettingsDlg(wxWindow* parent);
};
