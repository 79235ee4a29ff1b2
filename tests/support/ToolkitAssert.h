// SPDX-License-Identifier: GPL-3.0-or-later
// Where the toolkit meets GoogleTest: every toolkit assertion (an ignored
// sizer flag, a selection beyond a list) fails the running test, and failure
// messages show a wxString as text. Without the handler the toolkit would
// open an assertion dialog, or ask on the terminal, and the test binary would
// wait for an answer that never comes. Installed by the GUI tests' main() and
// by the core tests' base-library environment.
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/string.h>

inline void FailOnToolkitAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                                const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}
