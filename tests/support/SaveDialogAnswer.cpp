// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog answered by a test or a benchmark.
#include "support/SaveDialogAnswer.h"

#include "support/GuiTestSupport.h"

// Copies the dialog's setup before SetPath can alter it, then, for an OK answer only, sets the
// path and waits for the dialog to report it. The record is stored last so that it includes the
// wait's outcome, and a wait that fails still returns the answer.
int TSaveDialogAnswer::OnInvoked(wxFileDialog* dialog) const
{
    TSaveDialogSeen seen;
    seen.shown = true;
    seen.message = dialog->GetMessage();
    seen.wildcard = dialog->GetWildcard();
    seen.directory = dialog->GetDirectory();
    seen.fileName = dialog->GetFilename();
    seen.style = dialog->GetWindowStyle();
    seen.filterIndex = dialog->GetFilterIndex();
    seen.parent = dialog->GetParent();
    if (m_answer == wxID_OK)
    {
        dialog->SetPath(m_path);
        seen.pathTaken = WaitFor([&] { return dialog->GetPath() == m_path; });
    }
    if (m_seen)
        *m_seen = seen;
    return m_answer;
}
