// SPDX-License-Identifier: GPL-3.0-or-later
// Answers every modal dialog at once and remembers it, for the places where
// none may appear: an unexpected one fails the test instead of waiting for a
// click that never comes. wxWidgets only; no GoogleTest.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

// Thread contract: the GUI thread; registered while it lives.
class TModalRecorder : public wxModalDialogHook
{
public:
    explicit TModalRecorder(int answer = wxID_OK) : m_answer(answer) { Register(); }
    ~TModalRecorder() override { Unregister(); }

    // The message of each message box shown, or the title of another dialog.
    std::vector<std::string> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        shown.push_back(std::string((box ? box->GetMessage() : dialog->GetTitle()).utf8_str()));
        return m_answer;
    }
    void Exit(wxDialog*) override {}

private:
    int m_answer;
};
