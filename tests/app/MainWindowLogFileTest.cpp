// SPDX-License-Identifier: GPL-3.0-or-later
// Creating and closing the log file through the main window's commands, with
// the save dialog answered by the test, real files in a scratch directory
// and a real capture of pseudo-terminals writing into them. The engine takes
// a new log file a moment after the command, so what a file holds is waited
// for.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <wx/log.h>

#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"

namespace {

using namespace std::chrono_literals;

bool WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Whether a descriptor of this process is open on `path`.
bool OpenInThisProcess(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == wanted)
            return true;
    }
    return false;
}

class LogFileCommands : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        ASSERT_TRUE(MakeFrameOnPtys());
        m_frame->StopPollTimer();
    }

    void TearDown() override
    {
        TMainWindowPtyTest::TearDown();
        for (const std::string& path : m_created)
            EXPECT_FALSE(OpenInThisProcess(path)) << path << " is still open after the window has gone";
    }

    std::string PathOf(const char* name) const { return m_dir.File(name); }

    // "Create Log file" answered with `path` (or cancelled).
    TSaveDialogSeen Create(const std::string& path, int answer = wxID_OK)
    {
        TSaveDialogSeen seen;
        m_frame->CreateLogFile(path, answer, &seen);
        if (answer == wxID_OK)
            m_created.push_back(path);
        return seen;
    }

    // Waits until the log file holds one record of port 1 for each of
    // `payloads`, in order, and nothing else.
    bool WaitForRecords(const std::string& path, const std::vector<std::string>& payloads)
    {
        return WaitFor([&] { return Payloads(path) == payloads; });
    }

    static std::vector<std::string> Payloads(const std::string& path) { return NamedRecords(path, TLogForm::Hex); }

    // Refreshes the texts until the saved-byte count shows `text`.
    bool CountShows(const wxString& text)
    {
        return WaitFor([&] {
            m_frame->Tick();
            return m_frame->SavedCountText() == text;
        });
    }

    std::vector<std::string> m_created;
};

TEST_F(LogFileCommands, CreateAsksForASavePathAndOpensAnEmptyFile)
{
    // Some bytes saved into an earlier file: the count starts again with the next.
    ASSERT_TRUE(Create(PathOf("first.log")).pathTaken);
    ASSERT_TRUE(Capture("seventeen bytes.."));
    const std::string path = PathOf("capture.log");
    ASSERT_TRUE(WriteAll(path, "earlier content\n"));

    const TSaveDialogSeen seen = Create(path);

    ASSERT_TRUE(seen.shown);
    ASSERT_TRUE(seen.pathTaken);
    EXPECT_EQ(seen.message, "Choose file to save log");
    EXPECT_EQ(seen.wildcard, "Log files (*.log)|*.log|Text files (*.txt)|*.txt|All Files (*.*)|*.*");
    // (The window name is not checked: GTK's file dialog always names itself.)
    EXPECT_EQ(seen.filterIndex, 0);
    EXPECT_TRUE(seen.directory.empty());
    EXPECT_TRUE(seen.fileName.empty());
    EXPECT_TRUE(seen.style & wxFD_SAVE);
    EXPECT_FALSE(seen.style & (wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST | wxFD_OPEN));
    EXPECT_EQ(seen.parent, m_frame);

    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path.c_str()));
    EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(path).empty(); }))
        << "an existing file is truncated, never appended to";
    EXPECT_TRUE(CountShows("0"));

    // What the capture writes reaches this file.
    ASSERT_TRUE(Capture("x"));
    EXPECT_TRUE(WaitForRecords(path, {"COM1:x"})) << ::testing::PrintToString(Payloads(path));
    EXPECT_TRUE(CountShows("1"));
}

TEST_F(LogFileCommands, CancelChangesNothing)
{
    const std::string path = PathOf("first.log");
    Create(path);
    ASSERT_TRUE(Capture("12345"));

    const TSaveDialogSeen seen = Create(PathOf("other.log"), wxID_CANCEL);

    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path.c_str()));
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 5u);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(PathOf("other.log").c_str())));
    // The capture goes on into the same file.
    ASSERT_TRUE(Capture("6"));
    EXPECT_TRUE(WaitForRecords(path, {"COM1:12345", "COM1:6"})) << ::testing::PrintToString(Payloads(path));
}

TEST_F(LogFileCommands, CreatingAgainClosesTheOldFileFirst)
{
    // On the same path the old content is lost: the file is truncated.
    const std::string path = PathOf("same.log");
    Create(path);
    ASSERT_TRUE(Capture("A"));
    ASSERT_TRUE(WaitForRecords(path, {"COM1:A"}));

    Create(path);
    EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(path).empty() && m_frame->Engine().SavedBytes() == 0; }));
    ASSERT_TRUE(Capture("new"));
    EXPECT_TRUE(WaitForRecords(path, {"COM1:new"})) << ::testing::PrintToString(Payloads(path));

    // On another path the old file keeps what it had and gets nothing more.
    const std::string other = PathOf("other.txt");
    Create(other);
    ASSERT_TRUE(Capture("more"));
    EXPECT_TRUE(WaitForRecords(other, {"COM1:more"})) << ::testing::PrintToString(Payloads(other));
    EXPECT_EQ(Payloads(path), std::vector<std::string>{"COM1:new"});
    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(other.c_str()));
}

TEST_F(LogFileCommands, CloseKeepsTheCountUntilTheNextFile)
{
    const std::string path = PathOf("count.log");
    Create(path);
    ASSERT_TRUE(Capture(std::string(42, 'c')));

    m_frame->Menu(m_frame->GetCloseFileId());

    EXPECT_EQ(m_frame->FileNameText(), "no file created");
    EXPECT_TRUE(WaitFor([&] { return !m_frame->Engine().Snapshot().hasLogFile; }));
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 42u);
    EXPECT_TRUE(CountShows("42"));

    // Closed for good: what comes now waits for the next file.
    const std::string before = ReadWholeFile(path);
    ASSERT_TRUE(m_pty1.Send("late"));
    EXPECT_FALSE(WaitFor([&] { return ReadWholeFile(path) != before; }, 300ms)) << "written after the close";
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 42u);

    const std::string next = PathOf("next.log");
    Create(next);
    EXPECT_TRUE(WaitForRecords(next, {"COM1:late"})) << ::testing::PrintToString(Payloads(next));
    EXPECT_TRUE(CountShows("4"));
}

TEST_F(LogFileCommands, CloseWithoutAFileChangesNothing)
{
    EXPECT_EQ(m_frame->FileNameText(), "No file created");
    m_frame->Menu(m_frame->GetCloseFileId());
    EXPECT_EQ(m_frame->FileNameText(), "No file created");
    EXPECT_TRUE(CountShows("0"));

    // Once more after a file was closed: the count and the text stay.
    Create(PathOf("once.log"));
    ASSERT_TRUE(Capture("abc"));
    m_frame->Menu(m_frame->GetCloseFileId());
    ASSERT_EQ(m_frame->FileNameText(), "no file created");
    m_frame->Menu(m_frame->GetCloseFileId());
    EXPECT_EQ(m_frame->FileNameText(), "no file created");
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 3u);
    EXPECT_TRUE(CountShows("3"));
}

TEST_F(LogFileCommands, AFileThatCannotBeOpenedIsChosenButNotOpen)
{
    wxLogNull quiet;  // in case the toolkit reports the failure through its log
    // A link into a missing directory: the dialog accepts the name, the open
    // fails (as root, permissions would not make it fail).
    const std::string bad = PathOf("dangling.log");
    ASSERT_EQ(symlink("/nonexistent-tamrisk-dir/x.log", bad.c_str()), 0);

    // No earlier file: the name field keeps its text.
    Create(bad);
    EXPECT_EQ(m_frame->FileNameText(), "No file created");
    EXPECT_FALSE(m_frame->Engine().Snapshot().hasLogFile);

    // An open file is closed first, so the field says there is none now, the
    // count starts again and the capture waits for the next file.
    const std::string good = PathOf("good.log");
    Create(good);
    ASSERT_TRUE(Capture("123456789"));
    Create(bad);
    EXPECT_EQ(m_frame->FileNameText(), "No file created");
    EXPECT_TRUE(WaitFor([&] {
        const TCaptureSnapshot capture = m_frame->Engine().Snapshot();
        return !capture.hasLogFile && capture.savedBytes == 0;
    }));
    ASSERT_TRUE(m_pty1.Send("held"));
    EXPECT_FALSE(WaitFor([&] { return Payloads(good).size() != 1; }, 300ms)) << "written after the close";

    // Closing after a file that did not open is like closing an open one.
    m_frame->CloseLogFile();
    EXPECT_EQ(m_frame->FileNameText(), "no file created");
}

}  // namespace
