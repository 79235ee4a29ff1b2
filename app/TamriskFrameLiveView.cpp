// SPDX-License-Identifier: GPL-3.0-or-later
// TamriskFrame's side of the live view: opening it, and handing it the
// events that the main window's own commands cause. GUI thread only.
#include "app/TamriskFrame.h"

#include <wx/app.h>

#include "app/TLiveViewWindow.h"

void TamriskFrame::OnLiveView(wxCommandEvent& WXUNUSED(event))
{
    // One view at a time: the tap has one taker. A view being closed has
    // already given the tap back.
    if (m_liveView && !wxTheApp->IsScheduledForDestruction(m_liveView.get()))
    {
        m_liveView->Raise();
        return;
    }
    m_liveView = new TLiveViewWindow(this, m_engine);
    m_liveView->Show();
}

void TamriskFrame::ShowLiveEvent(const wxString& text)
{
    if (m_liveView && !wxTheApp->IsScheduledForDestruction(m_liveView.get()))
        m_liveView->AddEvent(wxEmptyString, text);
}
