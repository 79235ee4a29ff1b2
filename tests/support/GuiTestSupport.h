// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for GUI tests: pump the toolkit's events and wait for a condition
// with a generous time-out instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/utils.h>

// Handles pending toolkit events, posted events and idle work (which deletes
// destroyed windows) once.
inline void PumpEvents()
{
    wxYield();
    if (wxTheApp)
    {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

// Pumps events until `condition` holds or `timeout` has passed; returns the
// condition's last value.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
