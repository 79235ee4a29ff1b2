// Turns every toolkit assertion (an ignored sizer flag, a selection beyond a
// list) into a failure of the running test. Without it the toolkit shows a
// message box and the test binary waits for a click that never comes.
#pragma once

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/string.h>

class FailOnToolkitAssert : public ::testing::Environment
{
public:
    void SetUp() override { m_previous = wxSetAssertHandler(&FailOnToolkitAssert::Handle); }
    void TearDown() override { wxSetAssertHandler(m_previous); }

private:
    static void Handle(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg)
    {
        ADD_FAILURE() << "toolkit assertion in " << func << " (" << file << ":" << line << "): " << cond
                      << " " << msg;
    }

    wxAssertHandler_t m_previous = nullptr;
};

inline ::testing::Environment* const gFailOnToolkitAssert =
    ::testing::AddGlobalTestEnvironment(new FailOnToolkitAssert);
