// main() of the GUI test binaries: starts a real wx application (under Xvfb in
// CI), activates an event loop so that wxYield and modal dialogs work, and
// runs every test on the GUI thread.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

namespace {

// A failed toolkit assertion fails the running test instead of opening an
// assertion dialog on the virtual display, where nobody would answer it.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func << ": " << cond << " " << msg;
}

class TestApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Tests create and destroy many frames; the last one going away must
        // not end anything.
        SetExitOnFrameDelete(false);
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
    {
        fprintf(stderr, "cannot initialise the GUI toolkit (is DISPLAY set?)\n");
        return 2;
    }
    wxSetAssertHandler(FailOnAssert);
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
