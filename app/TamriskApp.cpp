// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the program: the toolkit creates TamriskApp and runs its
// event loop until the main window has gone.
#include "app/TamriskApp.h"

#include <csignal>

#include "app/AppIcon.h"
#include "app/TamriskFrame.h"

wxIMPLEMENT_APP(TamriskApp);

bool TamriskApp::OnInit()
{
#ifndef _WIN32
    // A log file that reaches the process's file size limit must show up as a
    // failed write (the chunk is held back and retried), not end the capture.
    std::signal(SIGXFSZ, SIG_IGN);
    // A log that is a FIFO whose reader went away: a failed write, not the end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    gMainFrame = new TamriskFrame(nullptr);
    gMainFrame->SetIcons(GetAppIcons());
    gMainFrame->Show();
    return true;
}
