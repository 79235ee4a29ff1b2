// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's layout class on a real window: its controls, menus,
// status bar, sizer behaviour on resize, and that each of its fourteen events
// reaches its own virtual handler and, in the layout class alone, does nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/weakref.h>

#include "app/GUIFrame.h"
#include "support/GuiTestSupport.h"

namespace {

// Opens the layout class's members to the tests; overrides nothing.
class LayoutFrame : public GUIFrame
{
public:
    LayoutFrame() : GUIFrame(nullptr, wxID_ANY, wxT("Tamrisk")) {}

    using GUIFrame::m_baudLabel;
    using GUIFrame::m_baudText;
    using GUIFrame::m_breakCheck;
    using GUIFrame::m_breakExample;
    using GUIFrame::m_breakText;
    using GUIFrame::m_closeButton;
    using GUIFrame::m_commMenu;
    using GUIFrame::m_errorsLabel;
    using GUIFrame::m_errorsText;
    using GUIFrame::m_fileLabel;
    using GUIFrame::m_fileMenu;
    using GUIFrame::m_fileName;
    using GUIFrame::m_formatRadio;
    using GUIFrame::m_helpMenu;
    using GUIFrame::m_menubar;
    using GUIFrame::m_openButton;
    using GUIFrame::m_panel;
    using GUIFrame::m_port1Label;
    using GUIFrame::m_port1Name;
    using GUIFrame::m_port2Label;
    using GUIFrame::m_port2Name;
    using GUIFrame::m_savedCount;
    using GUIFrame::m_savedLabel;
    using GUIFrame::m_statusBar;
};

// Records which handler each event reached, without letting it go on.
class RecordingFrame : public LayoutFrame
{
public:
    std::vector<std::string> calls;

protected:
    void OnClose(wxCloseEvent& event) override { Record("OnClose", event); }
    void OnCreateLogFile(wxCommandEvent& event) override { Record("OnCreateLogFile", event); }
    void OnCloseLogFile(wxCommandEvent& event) override { Record("OnCloseLogFile", event); }
    void OnQuit(wxCommandEvent& event) override { Record("OnQuit", event); }
    void OnOpenPortsMenu(wxCommandEvent& event) override { Record("OnOpenPortsMenu", event); }
    void OnClosePortsMenu(wxCommandEvent& event) override { Record("OnClosePortsMenu", event); }
    void OnSettings(wxCommandEvent& event) override { Record("OnSettings", event); }
    void OnLiveView(wxCommandEvent& event) override { Record("OnLiveView", event); }
    void OnAbout(wxCommandEvent& event) override { Record("OnAbout", event); }
    void OnBreakCheck(wxCommandEvent& event) override { Record("OnBreakCheck", event); }
    void OnBreakText(wxCommandEvent& event) override { Record("OnBreakText", event); }
    void OnFormatSelect(wxCommandEvent& event) override { Record("OnFormatSelect", event); }
    void OnOpenButton(wxCommandEvent& event) override { Record("OnOpenButton", event); }
    void OnCloseButton(wxCommandEvent& event) override { Record("OnCloseButton", event); }

private:
    void Record(const char* name, wxEvent& event)
    {
        calls.push_back(name);
        // A close request must be vetoable here, or the frame would be torn
        // down by the toolkit's default handling later on.
        if (event.GetEventType() == wxEVT_CLOSE_WINDOW)
            static_cast<wxCloseEvent&>(event).Veto();
    }
};

// One user command: how to deliver it to a frame, and the handler it must reach.
struct Command
{
    const char* handler;
    std::function<bool(LayoutFrame&)> deliver;  // true when some handler consumed it
};

bool SendMenu(LayoutFrame& frame, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame);
    return frame.GetEventHandler()->ProcessEvent(event);
}

// Delivered to the control itself, the way the toolkit raises them.
bool SendControl(wxWindow* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    return control->GetEventHandler()->ProcessEvent(event);
}

std::vector<Command> AllCommands()
{
    return {
        {"OnClose",
         [](LayoutFrame& f) {
             wxCloseEvent event(wxEVT_CLOSE_WINDOW, f.GetId());
             event.SetEventObject(&f);
             event.SetCanVeto(true);
             return f.GetEventHandler()->ProcessEvent(event);
         }},
        {"OnCreateLogFile", [](LayoutFrame& f) { return SendMenu(f, ID_CREATE_LOG); }},
        {"OnCloseLogFile", [](LayoutFrame& f) { return SendMenu(f, f.GetCloseFileId()); }},
        {"OnQuit", [](LayoutFrame& f) { return SendMenu(f, ID_QUIT); }},
        {"OnOpenPortsMenu", [](LayoutFrame& f) { return SendMenu(f, ID_OPEN_PORT); }},
        {"OnClosePortsMenu", [](LayoutFrame& f) { return SendMenu(f, ID_CLOSE_PORT); }},
        {"OnSettings", [](LayoutFrame& f) { return SendMenu(f, ID_COM_SETTINGS); }},
        {"OnLiveView", [](LayoutFrame& f) { return SendMenu(f, ID_LIVE_VIEW); }},
        {"OnAbout", [](LayoutFrame& f) { return SendMenu(f, ID_ABOUT); }},
        {"OnBreakCheck", [](LayoutFrame& f) { return SendControl(f.m_breakCheck, wxEVT_CHECKBOX); }},
        {"OnBreakText", [](LayoutFrame& f) { return SendControl(f.m_breakText, wxEVT_TEXT); }},
        {"OnFormatSelect", [](LayoutFrame& f) { return SendControl(f.m_formatRadio, wxEVT_RADIOBOX); }},
        {"OnOpenButton", [](LayoutFrame& f) { return SendControl(f.m_openButton, wxEVT_BUTTON); }},
        {"OnCloseButton", [](LayoutFrame& f) { return SendControl(f.m_closeButton, wxEVT_BUTTON); }},
    };
}

// Creates the frame, shows it and destroys it at the end of the test, waiting
// until the toolkit has really deleted it.
template <class Frame>
class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = new Frame();
        frame->Show();
        PumpEvents();
    }

    void TearDown() override
    {
        wxWeakRef<Frame> alive(frame);
        if (alive)
            alive->Destroy();
        EXPECT_TRUE(WaitFor([&] { return !alive; }));
    }

    Frame* frame = nullptr;
};

using GUIFrameLayout = FrameTest<LayoutFrame>;
using GUIFrameEvents = FrameTest<RecordingFrame>;

struct ExpectedControl
{
    const char* member;
    wxWindow* control;
    wxClassInfo* cls;
    const char* text;  // label, or value of a text control
};

wxString TextOf(wxWindow* w)
{
    if (auto* text = wxDynamicCast(w, wxTextCtrl))
        return text->GetValue();
    return w->GetLabel();
}

TEST_F(GUIFrameLayout, PanelHoldsTheSixteenControlsInOrderWithTheirTexts)
{
    const std::vector<ExpectedControl> expected = {
        {"m_breakCheck", frame->m_breakCheck, wxCLASSINFO(wxCheckBox), "Put Break after"},
        {"m_breakText", frame->m_breakText, wxCLASSINFO(wxTextCtrl), ""},
        {"m_breakExample", frame->m_breakExample, wxCLASSINFO(wxStaticText), "Example: abcdef$FF$ab$bc"},
        {"m_formatRadio", frame->m_formatRadio, wxCLASSINFO(wxRadioBox), "Logged data"},
        {"m_port1Label", frame->m_port1Label, wxCLASSINFO(wxStaticText), "1. Com port:"},
        {"m_port1Name", frame->m_port1Name, wxCLASSINFO(wxStaticText), "closed"},
        {"m_port2Label", frame->m_port2Label, wxCLASSINFO(wxStaticText), "2. Com port:"},
        {"m_port2Name", frame->m_port2Name, wxCLASSINFO(wxStaticText), "closed"},
        {"m_baudLabel", frame->m_baudLabel, wxCLASSINFO(wxStaticText), "Baud Rate:"},
        {"m_baudText", frame->m_baudText, wxCLASSINFO(wxStaticText), "Com ports closed"},
        {"m_openButton", frame->m_openButton, wxCLASSINFO(wxButton), "Open ports"},
        {"m_closeButton", frame->m_closeButton, wxCLASSINFO(wxButton), "Close Ports"},
        {"m_fileLabel", frame->m_fileLabel, wxCLASSINFO(wxStaticText), "File to save:"},
        {"m_fileName", frame->m_fileName, wxCLASSINFO(wxTextCtrl), "No file created"},
        {"m_savedLabel", frame->m_savedLabel, wxCLASSINFO(wxStaticText), "Saved Bytes:"},
        {"m_savedCount", frame->m_savedCount, wxCLASSINFO(wxStaticText), "0"},
        {"m_errorsLabel", frame->m_errorsLabel, wxCLASSINFO(wxStaticText), "Line errors:"},
        {"m_errorsText", frame->m_errorsText, wxCLASSINFO(wxStaticText), "n/a"},
    };

    const wxWindowList& children = frame->m_panel->GetChildren();
    ASSERT_EQ(children.size(), expected.size());
    size_t i = 0;
    for (wxWindow* child : children)
    {
        const ExpectedControl& want = expected[i++];
        SCOPED_TRACE(want.member);
        EXPECT_EQ(child, want.control) << "created out of order";
        EXPECT_TRUE(child->IsKindOf(want.cls)) << child->GetClassInfo()->GetClassName();
        EXPECT_EQ(TextOf(child), wxString(want.text));
        EXPECT_TRUE(child->IsShown());
        EXPECT_TRUE(child->IsEnabled());
    }
}

TEST_F(GUIFrameLayout, ControlsStartInTheStateTheCaptureOptionsAssume)
{
    EXPECT_FALSE(frame->m_breakCheck->GetValue());

    wxRadioBox* radio = frame->m_formatRadio;
    ASSERT_EQ(radio->GetCount(), 2u);
    EXPECT_EQ(radio->GetString(0), "HEX (... 49 4E 46 4F 20... )");
    EXPECT_EQ(radio->GetString(1), "BIN (... abcdEFGD ...)");
    EXPECT_EQ(radio->GetSelection(), 0);
    // Side by side in one row: wider and lower than the same two choices stacked.
    EXPECT_TRUE(radio->HasFlag(wxRA_SPECIFY_ROWS));
    EXPECT_EQ(radio->GetRowCount(), 1u);
    const wxString choices[] = {radio->GetString(0), radio->GetString(1)};
    auto* stacked = new wxRadioBox(frame->m_panel, wxID_ANY, radio->GetLabel(), wxDefaultPosition, wxDefaultSize, 2,
                                   choices, 1, wxRA_SPECIFY_COLS);
    const wxSize row = radio->GetBestSize();
    const wxSize column = stacked->GetBestSize();
    stacked->Destroy();
    EXPECT_GT(row.x, column.x);
    EXPECT_LT(row.y, column.y);

    EXPECT_EQ(frame->m_breakText->GetMinSize().x, 150);
    EXPECT_TRUE(frame->m_breakText->IsEditable());
    EXPECT_FALSE(frame->m_breakText->IsMultiLine());

    EXPECT_TRUE(frame->m_fileName->IsMultiLine());
    EXPECT_FALSE(frame->m_fileName->IsEditable());
    EXPECT_EQ(frame->m_fileName->GetSize().y, 100);
}

TEST_F(GUIFrameLayout, FrameKeepsItsSizeAndHasATwoFieldStatusBar)
{
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->m_panel->GetName(), "panel");
    EXPECT_EQ(frame->GetTitle(), "Tamrisk");
    EXPECT_TRUE(frame->HasFlag(wxDEFAULT_FRAME_STYLE));
    EXPECT_TRUE(frame->HasFlag(wxTAB_TRAVERSAL));
    // Not fitted to its contents.
    EXPECT_EQ(frame->GetSize(), wxSize(624, 444));

    wxStatusBar* bar = frame->m_statusBar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(frame->GetStatusBar(), bar);
    EXPECT_EQ(bar->GetName(), "status_line");
    EXPECT_EQ(bar->GetFieldsCount(), 2);
    EXPECT_TRUE(bar->HasFlag(wxSTB_SIZEGRIP));
    // The port summary gets five ninths, the hint four: both texts fit at the
    // window's first size.
    wxRect first, second;
    ASSERT_TRUE(bar->GetFieldRect(0, first));
    ASSERT_TRUE(bar->GetFieldRect(1, second));
    EXPECT_GT(first.width, 240);
    EXPECT_NEAR(first.width * 5.0 / 4.0, second.width, 3);
}

// The saved-byte count keeps its size as it changes: it has room for a
// 64-bit count of 13 digits, in any digit, from the start.
TEST_F(GUIFrameLayout, SavedCountHasRoomForThirteenDigits)
{
    EXPECT_TRUE(frame->m_savedCount->HasFlag(wxST_NO_AUTORESIZE));
    const wxSize before = frame->m_savedCount->GetSize();
    for (const wxChar digit : wxString(wxT("0123456789")))
    {
        const wxString count(digit, 13);
        SCOPED_TRACE(count);
        const int width = frame->m_savedCount->GetTextExtent(count).x;
        EXPECT_GE(before.x, width);
        frame->m_savedCount->SetLabel(count);
        frame->m_panel->Layout();
        EXPECT_EQ(frame->m_savedCount->GetSize(), before) << "the count changed its size";
        EXPECT_LE(frame->m_savedCount->GetRect().GetRight(), frame->m_panel->GetClientSize().x);
    }
}

TEST_F(GUIFrameLayout, MenusHoldTheirItemsWithIdsAcceleratorsAndHelp)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar, frame->m_menubar);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenu(0), frame->m_fileMenu);
    EXPECT_EQ(bar->GetMenu(1), frame->m_commMenu);
    EXPECT_EQ(bar->GetMenu(2), frame->m_helpMenu);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "Communication");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");

    const int closeFileId = frame->GetCloseFileId();
    struct Item
    {
        const char* label;  // as written, accelerator after a tab
        int id;             // wxID_SEPARATOR for a separator
        const char* help;
        int accelFlags;
        int accelKey;  // 0: no accelerator
    };
    const std::vector<std::vector<Item>> menus = {
        {
            {"Create Log file ...", ID_CREATE_LOG, "Create log file to write data from Com port", 0, 0},
            {"Close file", closeFileId, "Close log file", 0, 0},
            {"", wxID_SEPARATOR, "", 0, 0},
            {"&Quit\tAlt+F4", ID_QUIT, "Quit the application", wxACCEL_ALT, WXK_F4},
        },
        {
            {"Open Port", ID_OPEN_PORT, "Open Com port to read into Log file", 0, 0},
            {"Close Port", ID_CLOSE_PORT, "Close Com port", 0, 0},
            {"", wxID_SEPARATOR, "", 0, 0},
            {"Com port settings...", ID_COM_SETTINGS, "Com port settings", 0, 0},
            {"Live view...", ID_LIVE_VIEW, "Watch the records as they are logged", 0, 0},
        },
        {
            {"&About\tF1", ID_ABOUT, "Show info about Tamrisk", wxACCEL_NORMAL, WXK_F1},
        },
    };

    for (size_t m = 0; m < menus.size(); ++m)
    {
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), menus[m].size()) << "menu " << m;
        size_t i = 0;
        for (wxMenuItem* item : items)
        {
            const Item& want = menus[m][i++];
            SCOPED_TRACE(std::string("menu item ") + (want.id == wxID_SEPARATOR ? "separator" : want.label));
            if (want.id == wxID_SEPARATOR)
            {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
            EXPECT_EQ(item->GetId(), want.id);
            EXPECT_EQ(item->GetItemLabel(), want.label);
            EXPECT_EQ(item->GetHelp(), want.help);
            wxAcceleratorEntry* accel = item->GetAccel();
            if (want.accelKey == 0)
            {
                EXPECT_EQ(accel, nullptr);
            }
            else
            {
                ASSERT_NE(accel, nullptr);
                EXPECT_EQ(accel->GetFlags(), want.accelFlags);
                EXPECT_EQ(accel->GetKeyCode(), want.accelKey);
            }
            delete accel;
        }
    }

    // "Close file" has a toolkit-assigned id that clashes with none of the fixed ones.
    EXPECT_NE(closeFileId, wxID_ANY);
    for (int fixed = ID_CREATE_LOG; fixed <= ID_ABOUT; ++fixed)
        EXPECT_NE(closeFileId, fixed);
    EXPECT_NE(closeFileId, ID_LIVE_VIEW);
    EXPECT_EQ(bar->FindItem(closeFileId)->GetItemLabel(), "Close file");
}

TEST_F(GUIFrameLayout, HighlightedMenuItemShowsItsHelpInTheFirstStatusField)
{
    frame->SetStatusText(wxT("before"), 0);
    frame->SetStatusText(wxT("field one"), 1);
    const std::vector<std::pair<int, const char*>> items = {
        {ID_CREATE_LOG, "Create log file to write data from Com port"},
        {frame->GetCloseFileId(), "Close log file"},
        {ID_QUIT, "Quit the application"},
        {ID_COM_SETTINGS, "Com port settings"},
        {ID_LIVE_VIEW, "Watch the records as they are logged"},
        {ID_ABOUT, "Show info about Tamrisk"},
    };
    for (const auto& [id, help] : items)
    {
        wxMenuEvent event(wxEVT_MENU_HIGHLIGHT, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), help) << "item " << id;
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), "field one");
    }
}

// In the layout class alone every command only lets its event go on: nothing
// consumes it, no text changes and the window stays.
TEST_F(GUIFrameLayout, EveryCommandDoesNothingInTheLayoutClass)
{
    auto snapshot = [this] {
        std::vector<wxString> texts;
        for (wxWindow* child : frame->m_panel->GetChildren())
            texts.push_back(TextOf(child));
        texts.push_back(frame->GetStatusBar()->GetStatusText(0));
        texts.push_back(frame->GetStatusBar()->GetStatusText(1));
        texts.push_back(frame->m_breakCheck->GetValue() ? "checked" : "unchecked");
        texts.push_back(wxString::Format("%d", frame->m_formatRadio->GetSelection()));
        return texts;
    };
    frame->SetStatusText(wxT("status 0"), 0);
    frame->SetStatusText(wxT("status 1"), 1);
    const auto before = snapshot();
    wxWeakRef<LayoutFrame> alive(frame);

    for (const Command& command : AllCommands())
    {
        if (std::string(command.handler) == "OnClose")
            continue;
        SCOPED_TRACE(command.handler);
        EXPECT_FALSE(command.deliver(*frame));
        PumpEvents();
        ASSERT_TRUE(alive);
        EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
        EXPECT_EQ(snapshot(), before);
    }

    // A close request falls through to the toolkit's default, which destroys
    // the frame; the layout class adds nothing to that.
    frame->Close();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

// Each event reaches its own virtual handler, exactly once, through the
// override: a mix-up in the connection table shows as a wrong name here.
TEST_F(GUIFrameEvents, EachEventReachesItsOwnHandler)
{
    for (const Command& command : AllCommands())
    {
        SCOPED_TRACE(command.handler);
        frame->calls.clear();
        EXPECT_TRUE(command.deliver(*frame));
        EXPECT_EQ(frame->calls, std::vector<std::string>{command.handler});
    }
}

TEST_F(GUIFrameEvents, RealControlChangesRaiseTheirEvents)
{
    // Changing the value of the text control programmatically raises the
    // same event as typing; the other controls only raise theirs on user input.
    frame->calls.clear();
    frame->m_breakText->SetValue(wxT("$0d$0a"));
    EXPECT_EQ(frame->calls, std::vector<std::string>{"OnBreakText"});

    frame->calls.clear();
    frame->Close();
    EXPECT_EQ(frame->calls, std::vector<std::string>{"OnClose"});
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(GUIFrameLayout, ResizeWidensTheFileNameAndGivesExtraHeightToTheLastRow)
{
    const wxSize oldFile = frame->m_fileName->GetSize();
    const wxPoint oldCountPos = frame->m_savedCount->GetPosition();
    const wxPoint oldErrorsPos = frame->m_errorsText->GetPosition();
    const wxSize oldButton = frame->m_openButton->GetSize();
    const wxSize oldRadio = frame->m_formatRadio->GetSize();
    const wxSize oldBreakText = frame->m_breakText->GetSize();
    const int oldPanelHeight = frame->m_panel->GetSize().y;

    frame->SetSize(wxSize(900, 700));
    ASSERT_TRUE(WaitFor(
        [&] { return frame->m_panel->GetSize().y > oldPanelHeight && frame->m_fileName->GetSize().x > oldFile.x; }));
    frame->Layout();

    const wxSize newFile = frame->m_fileName->GetSize();
    EXPECT_EQ(newFile.y, 100);
    EXPECT_GT(newFile.x, oldFile.x);
    // The field spans the panel but for its border of 5 on each side.
    EXPECT_EQ(newFile.x, frame->m_panel->GetClientSize().x - 10);

    // Every other control keeps its size; the extra height goes below the
    // line errors, whose texts stay where they were.
    EXPECT_EQ(frame->m_openButton->GetSize(), oldButton);
    EXPECT_EQ(frame->m_formatRadio->GetSize(), oldRadio);
    EXPECT_EQ(frame->m_breakText->GetSize(), oldBreakText);
    EXPECT_EQ(frame->m_savedCount->GetPosition(), oldCountPos);
    EXPECT_EQ(frame->m_errorsText->GetPosition(), oldErrorsPos);
    EXPECT_GT(frame->m_errorsText->GetPosition().y, oldCountPos.y) << "the line errors stand below the byte count";
    EXPECT_EQ(frame->m_fileName->GetPosition().y, frame->m_fileLabel->GetRect().GetBottom() + 1 + 10);
}

}  // namespace
