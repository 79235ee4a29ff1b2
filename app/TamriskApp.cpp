// Entry point of the program: the toolkit creates TamriskApp and runs its
// event loop until the main window has gone.
#include "app/TamriskApp.h"

#include "app/AppIcon.h"
#include "app/TamriskFrame.h"

wxIMPLEMENT_APP(TamriskApp);

bool TamriskApp::OnInit()
{
    gMainFrame = new TamriskFrame(nullptr);
    gMainFrame->SetIcons(GetAppIcons());
    gMainFrame->Show();
    return true;
}
