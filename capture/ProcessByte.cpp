// The byte sink of the main window: turns each received chunk into one log
// record. (Placeholder: refuses everything until the sink is written.)
#include "app/TamriskFrame.h"

#include <wx/thread.h>

int32_t gBreakMatch = 0;

int TamriskFrame::ProcessByte(TCommInterface*, unsigned char*, unsigned int)
{
    wxThread::Sleep(1);
    return 0;
}
