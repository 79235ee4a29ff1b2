#include "settings/TCommSettingsDlg.h"

TCommSettingsDlg::TCommSettingsDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Communications settings")
{
}
