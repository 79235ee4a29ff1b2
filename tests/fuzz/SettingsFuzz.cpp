// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the settings file. The bytes become Tamrisk.ini in a scratch
// folder of this process; the settings store reads it as at start-up, must
// keep every index inside its table, writes it back as at shut-down, and must
// read back what it wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "FuzzSupport.h"
#include "serial/PortTables.h"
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
    uint8_t comm1 = 0, comm2 = 0, baud = 0;
    bool markEvents = false;
    {
        TCommSettings settings("Tamrisk.ini", wxString::FromUTF8(gFolder));
        Check(settings.m_settingsPath == wxString::FromUTF8(path));
        Check(IsValidPortIndex(settings.m_comm1Port) && IsValidPortIndex(settings.m_comm2Port));
        Check(IsValidBaudIndex(settings.m_baudRateIndex));
        comm1 = settings.m_comm1Port;
        comm2 = settings.m_comm2Port;
        baud = settings.m_baudRateIndex;
        markEvents = settings.m_markEvents;
        settings.Save(false);
    }
    // What was written reads back the same.
    TCommSettings again("Tamrisk.ini", wxString::FromUTF8(gFolder));
    Check(again.m_comm1Port == comm1 && again.m_comm2Port == comm2 && again.m_baudRateIndex == baud &&
          again.m_markEvents == markEvents);
    ::unlink(path.c_str());
    return 0;
}
