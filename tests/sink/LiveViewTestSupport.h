// Shared pieces of the live view's tests: the main window's open live view
// and its controls, found the way a user finds them.
#pragma once

#include <wx/tglbtn.h>

#include "app/TLiveViewWindow.h"
#include "sink/SinkTestSupport.h"

// The live view's controls, found among its children by type and label, so
// that the tests drive the window the program really shows.
struct ViewControls
{
    explicit ViewControls(wxWindow* view)
    {
        Collect(view);
    }

    void Collect(wxWindow* parent)
    {
        for (wxWindow* child : parent->GetChildren())
        {
            if (auto* toggle = wxDynamicCast(child, wxToggleButton))
                pause = toggle->GetLabel() == "Pause" ? toggle : pause;
            else if (auto* button = wxDynamicCast(child, wxButton))
                (button->GetLabel() == "Clear" ? clear : button->GetLabel() == "Find" ? find : other) = button;
            else if (auto* text = wxDynamicCast(child, wxTextCtrl))
                findText = text;
            else if (auto* dataView = wxDynamicCast(child, wxDataViewCtrl))
                table = dataView;
            else
                Collect(child);
        }
    }

    bool Complete() const { return pause && clear && find && findText && table; }

    wxToggleButton* pause = nullptr;
    wxButton* clear = nullptr;
    wxButton* find = nullptr;
    wxButton* other = nullptr;
    wxTextCtrl* findText = nullptr;
    wxDataViewCtrl* table = nullptr;
};

// The main window's open live view: the one that is not being closed.
inline TLiveViewWindow* FindLiveView(wxWindow* frame)
{
    for (wxWindow* child : frame->GetChildren())
        if (auto* view = wxDynamicCast(child, TLiveViewWindow))
            if (!wxTheApp->IsScheduledForDestruction(view))
                return view;
    return nullptr;
}
