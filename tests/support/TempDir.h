// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch folder for the files of one test or one benchmark run. No
// wxWidgets, no GoogleTest.
#pragma once

#include <string>

// A new, empty folder under the system's temporary folder, removed with
// everything in it when the object goes. When the folder cannot be made,
// IsValid is false, Error says why, and Path and File give empty paths,
// which no file can be created at: a test never writes beside the root.
//
// Thread contract: none of its own; the owner's thread makes and drops it.
class TTempDir
{
public:
    // `prefix` starts the folder's name, e.g. "tamrisk-sink".
    explicit TTempDir(const std::string& prefix = "tamrisk-test");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::string& Error() const { return m_error; }

    const std::string& Path() const { return m_path; }
    // The path of `name` inside the folder; empty when there is no folder.
    std::string File(const std::string& name) const { return IsValid() ? m_path + "/" + name : std::string(); }

private:
    std::string m_path;
    std::string m_error;
};
