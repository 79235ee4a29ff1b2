// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the live view's tests: the main window's open live view
// and its controls, found the way a user finds them.
#pragma once

#include <chrono>
#include <string>

#include <wx/spinctrl.h>
#include <wx/tglbtn.h>

#include "app/TLiveViewWindow.h"
#include "window/WindowCaptureSupport.h"

// The live view's controls, found among its children by type and label, so
// that the tests drive the window the program really shows.
struct ViewControls
{
    explicit ViewControls(wxWindow* view) { Collect(view); }

    void Collect(wxWindow* parent)
    {
        for (wxWindow* child : parent->GetChildren())
        {
            if (auto* toggle = wxDynamicCast(child, wxToggleButton))
                pause = toggle->GetLabel() == "Pause" ? toggle : pause;
            else if (auto* button = wxDynamicCast(child, wxButton))
                (button->GetLabel() == "Clear" ? clear : button->GetLabel() == "Find" ? find : other) = button;
            else if (auto* spin = wxDynamicCast(child, wxSpinCtrl))
                late = spin;
            else if (auto* text = wxDynamicCast(child, wxTextCtrl))
                findText = text;
            else if (auto* dataView = wxDynamicCast(child, wxDataViewCtrl))
                table = dataView;
            else
                Collect(child);
        }
    }

    bool Complete() const { return pause && clear && find && findText && late && table; }

    wxToggleButton* pause = nullptr;
    wxButton* clear = nullptr;
    wxButton* find = nullptr;
    wxButton* other = nullptr;
    wxTextCtrl* findText = nullptr;
    wxSpinCtrl* late = nullptr;  // "Mark answers later than ... ms"
    wxDataViewCtrl* table = nullptr;
};

// Puts one record into the main window's live tap, as the capture's writer
// does once the record is in the log. The view takes it from there as from
// the writer; the log does not get it.
inline void PushRecord(TamriskFrame* frame, const char* port, const std::string& bytes)
{
    frame->Engine().LiveTap().Push(wxString::FromUTF8(port), std::chrono::system_clock::now(),
                                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The main window's open live view: the one that is not being closed.
inline TLiveViewWindow* FindLiveView(wxWindow* frame)
{
    for (wxWindow* child : frame->GetChildren())
        if (auto* view = wxDynamicCast(child, TLiveViewWindow))
            if (!wxTheApp->IsScheduledForDestruction(view))
                return view;
    return nullptr;
}
