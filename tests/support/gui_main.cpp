// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the GUI test binaries: starts a real wx application (under Xvfb in
// CI), activates an event loop so that wxYield and modal dialogs work, and
// runs every test on the GUI thread.
#include <cstdio>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/ToolkitAssert.h"

namespace {

class TestApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Tests create and destroy many frames; the last one going away must
        // not end anything.
        SetExitOnFrameDelete(false);
        // The toolkit's log goes to stderr: a log message box on the virtual
        // display would wait for a click that never comes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot initialise the GUI toolkit (is DISPLAY set?)\n");
        return 2;
    }
    wxSetAssertHandler(FailOnToolkitAssert);
    int result = 1;
    if (wxTheApp->CallOnInit())
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
        // Let windows destroyed by the last test go before cleanup.
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
