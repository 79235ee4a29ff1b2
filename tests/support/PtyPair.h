// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal standing in for a serial device, for the tests and the
// benchmarks. POSIX and the serial handle only; no wxWidgets, no GoogleTest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The slave side is the "serial device" the program opens by path; the master
// side is the far end of the line, which writes what the program receives.
// The pair keeps its own slave descriptor open, so the line is never hung up
// when the program closes the device, and the test can look at the slave's
// input queue and line settings. Both descriptors are close-on-exec, so child
// processes keep no line open.
//
// Thread contract: Send may run on another thread than the owner's, one
// sender per pair; everything else on the owner's thread.
class TPtyPair
{
public:
    enum class TSlaveMode
    {
        Raw,     // bytes pass unchanged, nothing is echoed
        Cooked,  // the kernel's defaults, for tests of what the program changes
    };

    // Opens a new pair at once; IsOpen says whether that worked.
    explicit TPtyPair(TSlaveMode mode = TSlaveMode::Raw);
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool IsOpen() const { return m_master >= 0 && m_slave >= 0; }
    // Why the pair could not be opened; empty when it is open.
    const std::string& Error() const { return m_error; }

    int Master() const { return m_master; }
    int Slave() const { return m_slave; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Writes all of `data` into the master, towards the program; false on a
    // write error (also once the master is closed).
    [[nodiscard]] bool Send(const void* data, size_t size) const;
    [[nodiscard]] bool Send(const std::string& bytes) const { return Send(bytes.data(), bytes.size()); }
    [[nodiscard]] bool Send(const std::vector<uint8_t>& bytes) const { return Send(bytes.data(), bytes.size()); }

    // Bytes that have arrived at the device and that nobody has read; -1
    // when the kernel does not say.
    int Waiting() const;

    // Waits until at least `count` bytes wait at the device.
    [[nodiscard]] bool WaitForWaiting(int count, std::chrono::milliseconds timeout) const;

    // Hangs the line up from the far end.
    void CloseMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_error;
};

// Whether a handle of the program could take the device now, that is whether
// nobody holds it open (devices are opened for exclusive use). A probe that
// succeeds closes the device again at once.
bool DeviceIsFree(const std::string& path);
