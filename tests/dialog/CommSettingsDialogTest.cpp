// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's layout: controls, texts, geometry (the newer controls
// under the two columns of the older ones), and that every control event
// reaches the handler a derived class overrides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "settings/CommSettingsDialog.h"
#include "support/GuiTestSupport.h"
#include "support/ToolkitAssert.h"

namespace {

// Records every handler the toolkit calls, in order.
class ProbeDialog : public CommSettingsDialog
{
public:
    // The size and style passed here are what the layout test measures: 400 by 265 is the least
    // size it accepts, and wxDEFAULT_DIALOG_STYLE holds no wxRESIZE_BORDER, which it also checks.
    // The using declarations below lift the named controls to public, so tests can reach them
    // without accessors.
    explicit ProbeDialog(wxWindow* parent)
        : CommSettingsDialog(parent, wxID_ANY, "probe", wxDefaultPosition, wxSize(400, 265), wxDEFAULT_DIALOG_STYLE,
                             "ProbeWindow")
    {}

    using CommSettingsDialog::m_baudRateCombo;
    using CommSettingsDialog::m_baudRateLabel;
    using CommSettingsDialog::m_closeDialogButton;
    using CommSettingsDialog::m_comm1Combo;
    using CommSettingsDialog::m_comm1Label;
    using CommSettingsDialog::m_comm2Combo;
    using CommSettingsDialog::m_comm2Label;
    using CommSettingsDialog::m_dataBitsChoice;
    using CommSettingsDialog::m_dataBitsLabel;
    using CommSettingsDialog::m_device1Combo;
    using CommSettingsDialog::m_device1Label;
    using CommSettingsDialog::m_device2Combo;
    using CommSettingsDialog::m_device2Label;
    using CommSettingsDialog::m_dtrDsrCheck;
    using CommSettingsDialog::m_durationLabel;
    using CommSettingsDialog::m_durationSpin;
    using CommSettingsDialog::m_flushCheck;
    using CommSettingsDialog::m_markEventsCheck;
    using CommSettingsDialog::m_parityChoice;
    using CommSettingsDialog::m_parityLabel;
    using CommSettingsDialog::m_rtsCtsCheck;
    using CommSettingsDialog::m_simulateRtsCheck;
    using CommSettingsDialog::m_statusText;
    using CommSettingsDialog::m_stopBitsChoice;
    using CommSettingsDialog::m_stopBitsLabel;
    using CommSettingsDialog::m_timeLabel;
    using CommSettingsDialog::m_timeSpin;
    using CommSettingsDialog::m_tryCloseButton;
    using CommSettingsDialog::m_tryOpenButton;

    // Keeps call order and repeats, so a handler that runs twice for one event leaves two entries.
    // Tests clear it before they send an event and compare the whole vector afterwards.
    std::vector<std::string> calls;

protected:
    // Neither destroys the dialog nor skips the event, so the close counts as handled and the
    // window lives on until the frame goes.
    void OnDlgClose(wxCloseEvent&) override { calls.push_back("OnDlgClose"); }
    // Like the other overrides, this one replaces the base class's handler without calling it or
    // skipping the event. The log therefore shows only where an event was routed, not what the
    // dialog does with it.
    void OnComm1Selected(wxCommandEvent&) override { calls.push_back("OnComm1Selected"); }
    void OnComm2Selected(wxCommandEvent&) override { calls.push_back("OnComm2Selected"); }
    void OnDevice1Changed(wxCommandEvent&) override { calls.push_back("OnDevice1Changed"); }
    void OnDevice1Selected(wxCommandEvent&) override { calls.push_back("OnDevice1Selected"); }
    void OnDevice2Changed(wxCommandEvent&) override { calls.push_back("OnDevice2Changed"); }
    void OnDevice2Selected(wxCommandEvent&) override { calls.push_back("OnDevice2Selected"); }
    // Both device lists report here, so the entry alone does not tell which list was opened.
    void OnDeviceListOpened(wxCommandEvent&) override { calls.push_back("OnDeviceListOpened"); }
    void OnBaudRateSelected(wxCommandEvent&) override { calls.push_back("OnBaudRateSelected"); }
    void OnBaudRateTyped(wxCommandEvent&) override { calls.push_back("OnBaudRateTyped"); }
    void OnDataBitsSelected(wxCommandEvent&) override { calls.push_back("OnDataBitsSelected"); }
    void OnParitySelected(wxCommandEvent&) override { calls.push_back("OnParitySelected"); }
    void OnStopBitsSelected(wxCommandEvent&) override { calls.push_back("OnStopBitsSelected"); }
    void OnFlushClicked(wxCommandEvent&) override { calls.push_back("OnFlushClicked"); }
    void OnRtsCtsClicked(wxCommandEvent&) override { calls.push_back("OnRtsCtsClicked"); }
    void OnSimulateRtsClicked(wxCommandEvent&) override { calls.push_back("OnSimulateRtsClicked"); }
    // The two spin handlers take a wxSpinEvent, unlike the command handlers around them, so the
    // test has to send them an event of that class.
    void OnTimeChanged(wxSpinEvent&) override { calls.push_back("OnTimeChanged"); }
    void OnDurationChanged(wxSpinEvent&) override { calls.push_back("OnDurationChanged"); }
    void OnDtrDsrClicked(wxCommandEvent&) override { calls.push_back("OnDtrDsrClicked"); }
    void OnMarkEventsClicked(wxCommandEvent&) override { calls.push_back("OnMarkEventsClicked"); }
    void OnTryOpen(wxCommandEvent&) override { calls.push_back("OnTryOpen"); }
    void OnTryClose(wxCommandEvent&) override { calls.push_back("OnTryClose"); }
    void OnDlgCloseButton(wxCommandEvent&) override { calls.push_back("OnDlgCloseButton"); }
};

// Gives each test its own shown frame and a dialog that is built but not yet shown. Tests of
// texts, ranges and events work on the hidden dialog; the geometry test shows it first.
class CommSettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Position and size fix where the dialog should appear: the frame's centre is at (100 +
        // 624 / 2, 80 + 444 / 2), which is (412, 302), if the window manager places the frame as
        // asked.
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(100, 80), wxSize(624, 444));
        m_frame->Show();
        // The frame is the parent and so owns the dialog, which is why no test deletes it.
        m_dialog = new ProbeDialog(m_frame);
    }

    void TearDown() override
    {
        m_frame->Destroy();  // takes the dialog with it
        // Destroy() on a top-level window puts the deletion off until events are handled, so they
        // are run here, before the next test makes its own frame.
        PumpEvents();
    }

    // Plain pointers to windows the toolkit owns. They dangle after TearDown, which does no harm
    // as googletest builds a new fixture object for every test.
    wxFrame* m_frame = nullptr;
    ProbeDialog* m_dialog = nullptr;
};

TEST_F(CommSettingsDialogTest, ControlsCarryTheirTexts)
{
    // Texts are compared character for character, so the leading spaces of the two spin labels
    // count: four before "Time in ms" and three before "Duration".
    const std::vector<std::pair<wxWindow*, const char*>> labels = {
        {m_dialog->m_comm1Label, "1. Com port"},
        {m_dialog->m_comm2Label, "2. Com port"},
        {m_dialog->m_device1Label, "Device:"},
        {m_dialog->m_device2Label, "Device:"},
        {m_dialog->m_baudRateLabel, "Baud rate"},
        {m_dialog->m_rtsCtsCheck, "Use RTS/CTS flow control"},
        {m_dialog->m_simulateRtsCheck, "Simulate RTS Trigger"},
        {m_dialog->m_timeLabel, "    Time in ms"},
        {m_dialog->m_durationLabel, "   Duration"},
        {m_dialog->m_dtrDsrCheck, "Use DTS/DSR flow control"},
        {m_dialog->m_markEventsCheck, "Mark events in the log"},
        {m_dialog->m_tryOpenButton, "Try Open"},
        {m_dialog->m_tryCloseButton, "Try Close"},
        {m_dialog->m_closeDialogButton, "Close"},
        {m_dialog->m_dataBitsLabel, "Data bits"},
        {m_dialog->m_parityLabel, "Parity"},
        {m_dialog->m_stopBitsLabel, "Stop bits"},
        {m_dialog->m_flushCheck, "Drop the bytes already waiting when a port opens"},
        {m_dialog->m_statusText, ""},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
    // wrong text.
    for (const auto& [window, text] : labels)
        EXPECT_EQ(window->GetLabel(), wxString(text));

    EXPECT_EQ(m_dialog->m_closeDialogButton->GetId(), ID_CLOSE_SETTINGS);

    // All the check boxes start unticked; the label in the message tells which one did not.
    for (wxCheckBox* check : {m_dialog->m_rtsCtsCheck, m_dialog->m_simulateRtsCheck, m_dialog->m_dtrDsrCheck,
                              m_dialog->m_markEventsCheck, m_dialog->m_flushCheck})
        EXPECT_FALSE(check->GetValue()) << check->GetLabel();
}

TEST_F(CommSettingsDialogTest, PortListsAreReadOnlyDeviceAndBaudRateListsEditable)
{
    for (wxComboBox* list : {m_dialog->m_comm1Combo, m_dialog->m_comm2Combo})
    {
        // HasFlag looks at the style the control was created with, so this tells a pick-only list
        // from one that takes typing.
        EXPECT_TRUE(list->HasFlag(wxCB_READONLY));
        // The lists are filled but nothing is preselected; picking an initial port is not done by
        // the dialog's constructor.
        EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
    }
    // A rate the list lacks may be typed.
    EXPECT_FALSE(m_dialog->m_baudRateCombo->HasFlag(wxCB_READONLY));
    EXPECT_EQ(m_dialog->m_baudRateCombo->GetSelection(), wxNOT_FOUND);
    // The behaviour class fills the frame's lists.
    for (wxChoice* list : {m_dialog->m_dataBitsChoice, m_dialog->m_parityChoice, m_dialog->m_stopBitsChoice})
        EXPECT_EQ(list->GetCount(), 0u);
    // Nine ports and eight rates are there right after construction, whereas the three lists
    // checked above start empty. Adding an entry to the dialog's own lists means changing these
    // numbers.
    EXPECT_EQ(m_dialog->m_comm1Combo->GetCount(), 9u);
    EXPECT_EQ(m_dialog->m_comm2Combo->GetCount(), 9u);
    EXPECT_EQ(m_dialog->m_baudRateCombo->GetCount(), 8u);

    // A device path may be typed; the behaviour class offers the devices.
    for (wxComboBox* list : {m_dialog->m_device1Combo, m_dialog->m_device2Combo})
    {
        EXPECT_FALSE(list->HasFlag(wxCB_READONLY));
        EXPECT_EQ(list->GetCount(), 0u);
        EXPECT_TRUE(list->GetValue().empty());
    }
}

TEST_F(CommSettingsDialogTest, SpinControlsStayWithinOneToThousand)
{
    for (wxSpinCtrl* spin : {m_dialog->m_timeSpin, m_dialog->m_durationSpin})
    {
        // The starting value equals the lower limit, so a fresh control already holds a valid
        // number.
        EXPECT_EQ(spin->GetValue(), 1);
        EXPECT_EQ(spin->GetMin(), 1);
        EXPECT_EQ(spin->GetMax(), 1000);
        EXPECT_GE(spin->GetSize().GetWidth(), 100);
        // Zero must come back as 1. As the control already held 1, this step alone cannot tell
        // clamping from a call that was ignored.
        spin->SetValue(0);
        EXPECT_EQ(spin->GetValue(), 1);
        // This step can: an ignored call would leave 1, while clamping 5000 to the upper limit
        // gives 1000.
        spin->SetValue(5000);
        EXPECT_EQ(spin->GetValue(), 1000);
    }
}

TEST_F(CommSettingsDialogTest, OpensCentredOverTheMainWindowWithTwoColumns)
{
    m_dialog->Show();
    // Positions and sizes are read only once the dialog is on screen. ASSERT ends the test if that
    // never happens, since each check below would then measure an unsettled layout.
    ASSERT_TRUE(WaitFor([&] { return m_dialog->IsShownOnScreen(); }));

    // 400 by 265, or larger where the toolkit's controls need more room.
    EXPECT_GE(m_dialog->GetSize().GetWidth(), 400);
    EXPECT_GE(m_dialog->GetSize().GetHeight(), 265);
    EXPECT_EQ(m_dialog->GetWindowStyleFlag() & wxRESIZE_BORDER, 0);

    // Centred over the parent, give or take window decorations.
    const wxRect parent = m_frame->GetRect();
    // For a top-level window GetRect() is in screen coordinates, as it is for the frame, so the
    // two centres can be compared directly.
    const wxRect dialog = m_dialog->GetRect();
    const wxPoint parentCentre(parent.x + parent.width / 2, parent.y + parent.height / 2);
    const wxPoint dialogCentre(dialog.x + dialog.width / 2, dialog.y + dialog.height / 2);
    // With the frame's centre at (412, 302), a dialog centre from 382 to 442 across and from 272
    // to 332 down passes.
    EXPECT_NEAR(dialogCentre.x, parentCentre.x, 30);
    EXPECT_NEAR(dialogCentre.y, parentCentre.y, 30);

    // A child's rectangle is relative to the client area, so the middle is taken from the client
    // width and not from the outer size. A client width of 400 gives 200: a left edge at 199
    // belongs to the left column, one at 200 to the right.
    const int half = m_dialog->GetClientSize().GetWidth() / 2;
    const std::vector<wxWindow*> left = {m_dialog->m_comm1Label,   m_dialog->m_comm1Combo,   m_dialog->m_device1Label,
                                         m_dialog->m_device1Combo, m_dialog->m_comm2Label,   m_dialog->m_comm2Combo,
                                         m_dialog->m_device2Label, m_dialog->m_device2Combo, m_dialog->m_baudRateLabel,
                                         m_dialog->m_baudRateCombo};
    // The two spin labels are left out of the column check; they join the list for the overlap
    // check further down.
    const std::vector<wxWindow*> right = {
        m_dialog->m_rtsCtsCheck,   m_dialog->m_simulateRtsCheck, m_dialog->m_timeSpin,
        m_dialog->m_durationSpin,  m_dialog->m_dtrDsrCheck,      m_dialog->m_markEventsCheck,
        m_dialog->m_tryOpenButton, m_dialog->m_tryCloseButton,   m_dialog->m_closeDialogButton};
    // Only the left edge is tested, so a control reaching over the middle passes here and is
    // caught by the overlap check if it touches a neighbour.
    for (wxWindow* w : left)
        EXPECT_LT(w->GetRect().GetLeft(), half) << w->GetLabel();
    for (wxWindow* w : right)
        EXPECT_GE(w->GetRect().GetLeft(), half) << w->GetLabel();

    // Top to bottom in each column.
    EXPECT_LT(m_dialog->m_comm1Combo->GetRect().y, m_dialog->m_device1Combo->GetRect().y);
    EXPECT_LT(m_dialog->m_device1Combo->GetRect().y, m_dialog->m_comm2Combo->GetRect().y);
    EXPECT_LT(m_dialog->m_comm2Combo->GetRect().y, m_dialog->m_device2Combo->GetRect().y);
    EXPECT_LT(m_dialog->m_device2Combo->GetRect().y, m_dialog->m_baudRateCombo->GetRect().y);
    EXPECT_LT(m_dialog->m_rtsCtsCheck->GetRect().y, m_dialog->m_simulateRtsCheck->GetRect().y);
    EXPECT_LT(m_dialog->m_simulateRtsCheck->GetRect().y, m_dialog->m_timeSpin->GetRect().y);
    EXPECT_LT(m_dialog->m_timeSpin->GetRect().y, m_dialog->m_durationSpin->GetRect().y);
    EXPECT_LT(m_dialog->m_durationSpin->GetRect().y, m_dialog->m_dtrDsrCheck->GetRect().y);
    EXPECT_LT(m_dialog->m_dtrDsrCheck->GetRect().y, m_dialog->m_markEventsCheck->GetRect().y);
    EXPECT_LT(m_dialog->m_markEventsCheck->GetRect().y, m_dialog->m_tryOpenButton->GetRect().y);
    // The two buttons share one row, hence equal y and a comparison of x to fix their order.
    EXPECT_EQ(m_dialog->m_tryOpenButton->GetRect().y, m_dialog->m_tryCloseButton->GetRect().y);
    EXPECT_LT(m_dialog->m_tryOpenButton->GetRect().x, m_dialog->m_tryCloseButton->GetRect().x);
    EXPECT_LT(m_dialog->m_tryOpenButton->GetRect().y, m_dialog->m_closeDialogButton->GetRect().y);

    // Under both columns: the frame's lists side by side, then the check box
    // and the status line, as wide as the dialog.
    const std::vector<wxWindow*> below = {
        m_dialog->m_dataBitsLabel, m_dialog->m_dataBitsChoice, m_dialog->m_parityLabel, m_dialog->m_parityChoice,
        m_dialog->m_stopBitsLabel, m_dialog->m_stopBitsChoice, m_dialog->m_flushCheck,  m_dialog->m_statusText};
    // The lower of the two columns' last controls sets the limit. GetBottom() is the last pixel
    // row inside a rectangle, so a control at y 200 and 30 high ends at 229, and one starting at
    // 230 already counts as below.
    const int columnsBottom = std::max(m_dialog->m_baudRateCombo->GetRect().GetBottom(),
                                       m_dialog->m_closeDialogButton->GetRect().GetBottom());
    for (wxWindow* w : below)
        EXPECT_GT(w->GetRect().y, columnsBottom) << w->GetLabel();
    // The lists are compared with each other, not with their labels, so the row may place labels
    // beside or above them.
    EXPECT_EQ(m_dialog->m_dataBitsChoice->GetRect().y, m_dialog->m_parityChoice->GetRect().y);
    EXPECT_EQ(m_dialog->m_parityChoice->GetRect().y, m_dialog->m_stopBitsChoice->GetRect().y);
    EXPECT_LT(m_dialog->m_dataBitsChoice->GetRect().x, m_dialog->m_parityChoice->GetRect().x);
    EXPECT_LT(m_dialog->m_parityChoice->GetRect().x, m_dialog->m_stopBitsChoice->GetRect().x);
    EXPECT_LT(m_dialog->m_stopBitsChoice->GetRect().y, m_dialog->m_flushCheck->GetRect().y);
    EXPECT_LT(m_dialog->m_flushCheck->GetRect().y, m_dialog->m_statusText->GetRect().y);

    // Labels and lists are wide enough for their text.
    for (wxWindow* w : left)
        EXPECT_GE(w->GetSize().GetWidth(), w->GetBestSize().GetWidth()) << w->GetLabel();

    // The first port list is the reference; the other four must start at the same x.
    for (wxWindow* list :
         {m_dialog->m_device1Combo, m_dialog->m_comm2Combo, m_dialog->m_device2Combo, m_dialog->m_baudRateCombo})
        EXPECT_EQ(m_dialog->m_comm1Combo->GetRect().x, list->GetRect().x) << "the lists line up";
    // Room for a device path: a stable USB name runs to some 60 characters.
    for (wxWindow* list : {m_dialog->m_device1Combo, m_dialog->m_device2Combo})
        EXPECT_GE(list->GetSize().GetWidth(), list->GetTextExtent("/dev/serial/by-id/usb-FTDI_FT232R").GetWidth());

    // Every control shows whole: inside the client area, overlapping no other.
    std::vector<wxWindow*> all = left;
    all.insert(all.end(), right.begin(), right.end());
    // Dropping the last element relies on m_statusText being the final entry of the vector above.
    // A control added after it would be left out of the check in its place.
    all.insert(all.end(), below.begin(), below.end() - 1);  // the status line is empty, of no size
    all.push_back(m_dialog->m_timeLabel);
    all.push_back(m_dialog->m_durationLabel);
    // Starts at (0, 0) because the children's rectangles are measured from the client area's
    // corner.
    const wxRect client(wxPoint(0, 0), m_dialog->GetClientSize());
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_TRUE(client.Contains(all[i]->GetRect())) << all[i]->GetLabel();
        // Starting at i + 1 compares each pair once and no control with itself: 28 controls make
        // 378 pairs.
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_FALSE(all[i]->GetRect().Intersects(all[j]->GetRect()))
                << all[i]->GetLabel() << " overlaps " << all[j]->GetLabel();
    }
}

// Sends an event the way the control itself sends it, through the control's
// own event handler.
template <typename Event>
void SendFrom(wxWindow* control, wxEventType type)
{
    // Carries the control's own id, so a handler bound by id on the dialog matches it as it would
    // match the real event.
    Event event(type, control->GetId());
    event.SetEventObject(control);
    // ProcessEvent runs the handlers before it returns, and command events climb from the control
    // to its parent, which is how the dialog gets them. The result is not looked at; callers read
    // the log instead.
    control->GetEventHandler()->ProcessEvent(event);
}

TEST_F(CommSettingsDialogTest, EveryControlEventReachesTheOverriddenHandler)
{
    // One row per pairing of control and event type. A control may appear several times, as the
    // device lists do for typing, choosing and opening, and each type must reach its own handler.
    struct Case
    {
        wxWindow* control;
        wxEventType type;
        const char* handler;
    };
    const std::vector<Case> cases = {
        {m_dialog->m_comm1Combo, wxEVT_COMBOBOX, "OnComm1Selected"},
        {m_dialog->m_comm2Combo, wxEVT_COMBOBOX, "OnComm2Selected"},
        {m_dialog->m_device1Combo, wxEVT_TEXT, "OnDevice1Changed"},
        {m_dialog->m_device1Combo, wxEVT_COMBOBOX, "OnDevice1Selected"},
        {m_dialog->m_device1Combo, wxEVT_COMBOBOX_DROPDOWN, "OnDeviceListOpened"},
        {m_dialog->m_device2Combo, wxEVT_TEXT, "OnDevice2Changed"},
        {m_dialog->m_device2Combo, wxEVT_COMBOBOX, "OnDevice2Selected"},
        {m_dialog->m_device2Combo, wxEVT_COMBOBOX_DROPDOWN, "OnDeviceListOpened"},
        {m_dialog->m_baudRateCombo, wxEVT_COMBOBOX, "OnBaudRateSelected"},
        {m_dialog->m_rtsCtsCheck, wxEVT_CHECKBOX, "OnRtsCtsClicked"},
        {m_dialog->m_simulateRtsCheck, wxEVT_CHECKBOX, "OnSimulateRtsClicked"},
        {m_dialog->m_timeSpin, wxEVT_SPINCTRL, "OnTimeChanged"},
        {m_dialog->m_durationSpin, wxEVT_SPINCTRL, "OnDurationChanged"},
        {m_dialog->m_dtrDsrCheck, wxEVT_CHECKBOX, "OnDtrDsrClicked"},
        {m_dialog->m_markEventsCheck, wxEVT_CHECKBOX, "OnMarkEventsClicked"},
        {m_dialog->m_tryOpenButton, wxEVT_BUTTON, "OnTryOpen"},
        {m_dialog->m_tryCloseButton, wxEVT_BUTTON, "OnTryClose"},
        {m_dialog->m_closeDialogButton, wxEVT_BUTTON, "OnDlgCloseButton"},
        {m_dialog->m_baudRateCombo, wxEVT_TEXT, "OnBaudRateTyped"},
        {m_dialog->m_dataBitsChoice, wxEVT_CHOICE, "OnDataBitsSelected"},
        {m_dialog->m_parityChoice, wxEVT_CHOICE, "OnParitySelected"},
        {m_dialog->m_stopBitsChoice, wxEVT_CHOICE, "OnStopBitsSelected"},
        {m_dialog->m_flushCheck, wxEVT_CHECKBOX, "OnFlushClicked"},
    };
    for (const Case& c : cases)
    {
        // Drops whatever the previous case or the building of the dialog recorded, so the
        // comparison sees this event alone.
        m_dialog->calls.clear();
        // The event's class must fit the handler's parameter: the toolkit casts the event to that
        // type without checking, so a plain wxCommandEvent must not be sent to a spin handler.
        if (c.type == wxEVT_SPINCTRL)
            SendFrom<wxSpinEvent>(c.control, c.type);
        else
            SendFrom<wxCommandEvent>(c.control, c.type);
        // Equality with a vector of one entry demands exactly one call. A missing handler, a
        // second call or an extra handler fails it.
        EXPECT_EQ(m_dialog->calls, std::vector<std::string>{c.handler}) << c.handler;
    }

    // The close box raises a close event on the dialog itself; the probe's
    // handler vetoes nothing and destroys nothing, so the dialog stays.
    m_dialog->calls.clear();
    // Close() delivers its event before it returns, so the log can be read at once without pumping
    // events.
    m_dialog->Close();
    EXPECT_EQ(m_dialog->calls, std::vector<std::string>{"OnDlgClose"});
}

}  // namespace
