// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's log file command with its save dialog answered.
#include "support/TestMainWindow.h"

bool TTestMainWindow::CreateLogFile(const std::string& path, int answer, TSaveDialogSeen* seen)
{
    TSaveDialogSeen local;
    TSaveDialogSeen& record = seen ? *seen : local;
    record = TSaveDialogSeen();
    wxTEST_DIALOG(Menu(ID_CREATE_LOG), TSaveDialogAnswer(wxString::FromUTF8(path), answer, &record));
    return record.shown && (answer != wxID_OK || record.pathTaken);
}
