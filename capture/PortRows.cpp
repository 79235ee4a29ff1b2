// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of the port and rate tables as the engine's port values.
#include "capture/PortRows.h"

#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"

// Translates between rows of the port and rate tables and the engine's port configurations. The
// setters copy a port's configuration, change the fields concerned and hand the whole back through
// SetPort, so the other settings survive. Rate and handshakes are written to all ports alike,
// which is why their getters read port 0 alone.
unsigned PortRow(const TCaptureEngine& engine, unsigned port)
{
    return RowOfPortName(engine.Port(port).name).value_or(0);
}

void SetPortRow(TCaptureEngine& engine, unsigned port, unsigned row)
{
    // A row outside the table leaves the port as it was.
    if (!IsValidPortIndex(row))
        return;
    TPortConfig config = engine.Port(port);
    const TPortConfig rowPort = PortOfRow(row);
    // Name and path change together, so that the port's name keeps matching its device.
    config.name = rowPort.name;
    config.path = rowPort.path;
    engine.SetPort(port, config);
}

void RefreshRowDevices(TCaptureEngine& engine)
{
    for (unsigned port = 0; port < engine.PortCount(); ++port)
    {
        TPortConfig config = engine.Port(port);
        const std::optional<unsigned> row = RowOfPortName(config.name);
        if (!row || config.path.empty())
            continue;  // a port of no row, or one not in use, has no row device
        // The name selects the row and stays; only the path is taken anew from the table.
        config.path = PortNames[*row].devicePath;
        engine.SetPort(port, config);
    }
}

unsigned BaudRow(const TCaptureEngine& engine)
{
    const uint32_t rate = engine.Port(0).baudRate;
    for (unsigned row = 0; row < BAUD_RATE_COUNT; ++row)
    {
        if (BaudRates[row].rate == rate)
            return row;
    }
    // A rate that the table does not list reads as row 0, just like the first entry.
    return 0;
}

void SetBaudRow(TCaptureEngine& engine, unsigned row)
{
    if (!IsValidBaudIndex(row))
        return;
    for (unsigned port = 0; port < engine.PortCount(); ++port)
    {
        TPortConfig config = engine.Port(port);
        config.baudRate = BaudRates[row].rate;
        engine.SetPort(port, config);
    }
}

void SetHandshakes(TCaptureEngine& engine, bool rtsCts, bool dtrDsr)
{
    for (unsigned port = 0; port < engine.PortCount(); ++port)
    {
        TPortConfig config = engine.Port(port);
        config.rtsCts = rtsCts;
        config.dtrDsr = dtrDsr;
        engine.SetPort(port, config);
    }
}

bool RtsCtsFlow(const TCaptureEngine& engine)
{
    return engine.Port(0).rtsCts;
}

bool DtrDsrFlow(const TCaptureEngine& engine)
{
    return engine.Port(0).dtrDsr;
}
