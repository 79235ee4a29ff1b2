// The abstract byte sink that a port reader hands each received chunk to, and
// what the reader tells it of the chunk besides its bytes.
#pragma once

#include <chrono>

#include <wx/string.h>

class TCommInterface;

struct TChunkOrigin
{
    // The name the chunk's device was opened under. Points into the port
    // table, which lives as long as the program. Null: the source's own name.
    const wxString* portName = nullptr;
    // When the chunk's first bytes were received, on the wall clock: the
    // record's time stamp.
    std::chrono::system_clock::time_point firstByte;
};

class TCommProcessByteInterface
{
public:
    // Called on a reader thread. Consumes all `count` bytes (returns count) or
    // none (returns 0); the caller then offers the same bytes again. `data`
    // is valid only during the call.
    virtual int ProcessByte(TCommInterface* source, unsigned char* data, unsigned int count,
                            const TChunkOrigin& origin) = 0;
    virtual ~TCommProcessByteInterface() = default;
};
