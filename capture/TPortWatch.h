// What happened to a port between two looks at it: its device was lost, came
// back, or the driver counted more line errors. Needs the serial layer's
// counts only; no window.
//
// Thread contract: one thread (the GUI thread, which reads the readers' state).
#pragma once

#include "serial/TSerialLayerInterface.h"

// A port's state as the GUI thread reads it from its reader.
struct TPortState
{
    bool opened = false;
    bool lost = false;
    bool counted = false;  // the driver keeps line error counters
    TLineErrorCounts counts;
};

class TPortWatch
{
public:
    enum Change : unsigned
    {
        NONE = 0,
        LOST = 1,         // the open port's device went away
        BACK = 2,         // the lost device is open again
        LINE_ERRORS = 4,  // some kind of line error was counted more often
    };

    // Compares `now` with the state of the last look and keeps it. The first
    // look only learns the state. Returns a set of Change bits.
    unsigned Look(const TPortState& now);

    // Forgets the state, so that the next look learns it anew.
    void Forget() { m_seen = false; }

private:
    bool m_seen = false;
    TPortState m_last;
};
