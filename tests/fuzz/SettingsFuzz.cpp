// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the settings file. The bytes become Tamrisk.ini in a scratch
// folder of this process; the settings store reads it as at start-up, must
// keep every index inside its table, the rate inside its range and the frame
// one this platform takes, writes it back as at shut-down, and must read back
// what it wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "FuzzSupport.h"
#include "serial/PortTables.h"
#include "serial/TPortConfig.h"
#include "settings/TCommSettings.h"

namespace {

std::string gFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    Check(initializer.IsOk());
    // The toolkit's complaints about a broken file are expected here.
    wxLog::EnableLogging(false);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamrisk-settings-fuzz-XXXXXX";
    Check(::mkdtemp(&pattern[0]) != nullptr);
    gFolder = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (gFolder.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    const std::string path = gFolder + "/Tamrisk.ini";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        Check(file != nullptr);
        Check(std::fwrite(data, 1, size, file) == size || size == 0);
        Check(std::fclose(file) == 0);
    }
    uint8_t comm1 = 0, comm2 = 0;
    uint32_t rate = 0;
    TLineFrame frame;
    bool markEvents = false, comm2None = false, flushOnOpen = false;
    {
        TCommSettings settings("Tamrisk.ini", wxString::FromUTF8(gFolder));
        Check(settings.m_settingsPath == wxString::FromUTF8(path));
        Check(IsValidPortIndex(settings.m_comm1Port) && IsValidPortIndex(settings.m_comm2Port));
        Check(IsValidBaudRate(settings.BaudRate()) && IsValidBaudIndex(settings.BaudRateRow()));
        Check(IsFrameOfThisPlatform(settings.m_frame));
        Check(settings.Ports().size() == (settings.m_comm2None ? 1u : 2u));
        comm1 = settings.m_comm1Port;
        comm2 = settings.m_comm2Port;
        rate = settings.BaudRate();
        frame = settings.m_frame;
        markEvents = settings.m_markEvents;
        comm2None = settings.m_comm2None;
        flushOnOpen = settings.m_flushOnOpen;
        settings.Save(false);
    }
    // What was written reads back the same.
    TCommSettings again("Tamrisk.ini", wxString::FromUTF8(gFolder));
    Check(again.m_comm1Port == comm1 && again.m_comm2Port == comm2 && again.BaudRate() == rate &&
          again.m_frame == frame && again.m_markEvents == markEvents && again.m_comm2None == comm2None &&
          again.m_flushOnOpen == flushOnOpen);
    ::unlink(path.c_str());
    return 0;
}
