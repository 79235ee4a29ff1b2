// The abstract view of a port reader: its port's name and path, its baud-rate
// text and whether it has been asked to stop. The byte sink knows readers only
// through this interface.
#pragma once

#include <wx/string.h>

class TCommInterface
{
public:
    virtual wxString GetPortName() = 0;
    virtual wxString GetPortPath() = 0;
    virtual wxString GetBaudRateName() = 0;
    virtual bool IsStopRequested() = 0;
    virtual ~TCommInterface() = default;
};
