// SPDX-License-Identifier: GPL-3.0-or-later
// The watch of an open port's modem status inputs (CTS, DSR, DCD, RI): a
// thread that waits in the serial layer until a line changes, then tells its
// listener of every change since its last look, a pulse between two looks
// included where the driver counts transitions. Standard library and the
// serial layer only; no wxWidgets.
//
// Thread contract: Start and Stop (and the destructor) on the port's owner's
// thread; Look on the thread that reads the port. The listener is told on
// the owner's thread during Start (the lines that are on when the watch
// begins), afterwards on the watch's own thread or in Look, one at a time
// and in order (m_lock), never after Stop has returned. Stop wakes the wait
// through the layer's CancelModemWait and joins the thread before it
// returns, so the owner may close the device right after.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/TSerialLayerInterface.h"

// One change of a modem status input.
struct TModemChange
{
    uint8_t line = 0;  // a MODEM_* bit
    bool on = false;
};

// Told of each change by TModemWatch.
class TModemListener
{
public:
    virtual void OnModemLine(uint8_t line, bool on) = 0;

protected:
    ~TModemListener() = default;
};

// The changes that lead from the look `before` to the look `now`, in the
// order of MODEM_LINES and for each line in the order they happened. Where
// the driver counts, a line that changed n times changes n times here; a
// count whose evenness does not fit the states (a driver that counts only
// one edge, as most UARTs do for RI) gets the one edge it missed.
std::vector<TModemChange> ModemChanges(const TModemStatus& before, const TModemStatus& now);

class TModemWatch
{
public:
    TModemWatch(TSerialLayerInterface& layer, TSerialHandle handle, TModemListener& listener);
    ~TModemWatch();

    TModemWatch(const TModemWatch&) = delete;
    TModemWatch& operator=(const TModemWatch&) = delete;

    // Takes the lines' states, tells the listener of each line that is on
    // (the lines count as off until the port is watched), and starts the
    // thread. False, with nothing started and nothing told, where the device
    // has no modem lines or no thread could be made.
    bool Start();
    // Ends the wait and the thread; returns once the thread has ended.
    void Stop();
    // Looks at the lines and their counts now and tells what changed since
    // the last look. A change that came between a look and the start of the
    // wait after it wakes no wait; the reader's looks put it right.
    void Look();

private:
    void Run();
    // Under m_lock: tells every change from m_last to now.
    void TellChanges();

    TSerialLayerInterface& m_layer;
    const TSerialHandle m_handle;
    TModemListener& m_listener;
    std::thread m_thread;
    std::mutex m_lock;
    TModemStatus m_last;  // the last look's
    bool m_watching = false;
};
