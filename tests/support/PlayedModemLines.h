// SPDX-License-Identifier: GPL-3.0-or-later
// Modem status inputs played for the Linux serial layer's modem seam
// (TModemCall), on real pseudo-terminals, which have none of their own: per
// device, lines that are on from the start and steps that turn a line on or
// off, or pulse it (on and off again within one look, so that only the
// driver's transition count shows it), at given times after Begin. A wait
// (TIOCMIWAIT) sleeps until a step changes something, in short sleeps that a
// signal ends with EINTR, as a serial driver's wait does. Devices not played
// get the kernel's own answers. POSIX and the serial layer only.
//
// Thread contract: Play and Begin on the test's thread; Call's function on
// any thread (the layer's modem watches); m_lock guards the devices.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialLayerLinux.h"

class TPlayedModemLines
{
public:
    enum class TStepKind
    {
        On,
        Off,
        Pulse,  // on and off again between two looks
    };
    struct TStep
    {
        std::chrono::milliseconds at;  // after Begin
        uint8_t line;                  // a MODEM_* bit
        TStepKind kind;
    };

    // The device at `path` has modem lines, `lines` (MODEM_* bits) on at
    // first, and plays `steps`, which must be in the order of their times.
    bool Play(const std::string& path, uint8_t lines, std::vector<TStep> steps);
    // The steps' times count from now.
    void Begin();
    // How many waits have begun on the device at `path`.
    int Waits(const std::string& path);
    // The line changes as `kind` says just as the device's next wait begins,
    // before the wait takes its counts: a change in the gap between a look
    // and the wait after it, which wakes no wait. False for a device not
    // played.
    bool ChangeBeforeNextWait(const std::string& path, uint8_t line, TStepKind kind);

    TModemCall Call();

private:
    struct TDevice
    {
        uint8_t lines = 0;
        uint32_t changes[4] = {};
        std::vector<TStep> steps;
        size_t done = 0;  // steps applied
        int waits = 0;
        std::vector<TStep> beforeWait;  // applied as the next wait begins
    };

    int Answer(int fd, unsigned long request, void* arg);
    // Under m_lock: applies the device's steps that are due.
    void Apply(TDevice& device);
    static void ApplyStep(TDevice& device, const TStep& step);

    std::mutex m_lock;
    std::map<dev_t, TDevice> m_devices;
    bool m_begun = false;
    std::chrono::steady_clock::time_point m_begin;
};
