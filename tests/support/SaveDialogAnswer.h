// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the main window's save dialog, for the GUI tests and the capture
// benchmark. wxWidgets only; no GoogleTest.
#pragma once

#include <wx/filedlg.h>
#include <wx/string.h>
#include <wx/testing.h>

// How the save dialog was set up when it was answered.
struct TSaveDialogSeen
{
    bool shown = false;
    bool pathTaken = false;  // the dialog reported the given path back before the answer
    wxString message, wildcard, directory, fileName;
    long style = 0;
    int filterIndex = -1;
    wxWindow* parent = nullptr;
};

// Answers the save dialog with `path` (or with `answer`, e.g. wxID_CANCEL)
// and, when given `seen`, records how the dialog was set up. The GTK file
// chooser takes a path given to a dialog that is not shown only once its own
// events have run, so an OK answer first waits, up to 20 s, until the dialog
// reports the path back, as it has done for a user by the time they click.
//
// Thread contract: the GUI thread, inside wxTEST_DIALOG.
class TSaveDialogAnswer : public wxExpectModalBase<wxFileDialog, TSaveDialogAnswer>
{
public:
    explicit TSaveDialogAnswer(const wxString& path, int answer = wxID_OK, TSaveDialogSeen* seen = nullptr)
        : m_path(path), m_answer(answer), m_seen(seen)
    {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    wxString m_path;
    int m_answer;
    TSaveDialogSeen* m_seen;
};
