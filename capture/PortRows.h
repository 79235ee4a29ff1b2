// SPDX-License-Identifier: GPL-3.0-or-later
// The window's COMn rows on the engine's ports: the front ends that show and
// keep ports as rows of the port table (the window, its settings dialog,
// Tamrisk.ini) translate them into port values here; the engine itself knows
// only values. A port value "is" a row when it carries the row's name.
// Controlling thread only, like the port table's device paths.
#pragma once

#include <cstdint>

class TCaptureEngine;

// The row whose name the port carries; 0 (COM1) for a port named after none.
unsigned PortRow(const TCaptureEngine& engine, unsigned port);
// The port takes the row's name and its device now; its line settings stay.
void SetPortRow(TCaptureEngine& engine, unsigned port, unsigned row);
// Every port named after a row takes the row's device now: after a row was
// pointed at another device, and before opening.
void RefreshRowDevices(TCaptureEngine& engine);
// The row of the first port's rate in the table of listed rates; 0 for a
// rate outside it.
unsigned BaudRow(const TCaptureEngine& engine);
// Every port takes the listed rate of `row` (ignored outside the table).
void SetBaudRow(TCaptureEngine& engine, unsigned row);
// Every port takes the handshakes.
void SetHandshakes(TCaptureEngine& engine, bool rtsCts, bool dtrDsr);
// The first port's handshakes.
bool RtsCtsFlow(const TCaptureEngine& engine);
bool DtrDsrFlow(const TCaptureEngine& engine);
