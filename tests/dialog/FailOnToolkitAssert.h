// Turns every toolkit assertion (an ignored sizer flag, a selection beyond a
// list) into a failure of the running test, and sends the toolkit's log to
// stderr. Without it the toolkit shows a message box for either, and the test
// binary waits for a click that never comes. Also prints wxString as text in
// failure messages.
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/log.h>
#include <wx/string.h>

class FailOnToolkitAssert : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_previous = wxSetAssertHandler(&FailOnToolkitAssert::Handle);
        m_previousLog = wxLog::SetActiveTarget(new wxLogStderr);
    }
    void TearDown() override
    {
        wxSetAssertHandler(m_previous);
        delete wxLog::SetActiveTarget(m_previousLog);
    }

private:
    static void Handle(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg)
    {
        ADD_FAILURE() << "toolkit assertion in " << func << " (" << file << ":" << line << "): " << cond
                      << " " << msg;
    }

    wxAssertHandler_t m_previous = nullptr;
    wxLog* m_previousLog = nullptr;
};

inline ::testing::Environment* const gFailOnToolkitAssert =
    ::testing::AddGlobalTestEnvironment(new FailOnToolkitAssert);

// Failure messages show a wxString as text, not as a list of code points.
inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}
