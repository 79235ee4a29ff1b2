// The abstract byte sink that a port reader hands each received chunk to.
#pragma once

class TCommInterface;

class TCommProcessByteInterface
{
public:
    // Called on a reader thread. Consumes all `count` bytes (returns count) or
    // none (returns 0); the caller then offers the same bytes again. `data`
    // is valid only during the call.
    virtual int ProcessByte(TCommInterface* source, unsigned char* data, unsigned int count) = 0;
    virtual ~TCommProcessByteInterface() = default;
};
