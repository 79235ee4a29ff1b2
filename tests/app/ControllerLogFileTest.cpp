// Creating and closing the log file through the main window's commands, with
// the save dialog answered by the test and real files in a scratch directory.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/log.h>

#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"

namespace {

bool WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

bool LogFileOpen()
{
    wxFile* file = gLogFile.load();
    return file && file->IsOpened();
}

class LogFileCommands : public TMainWindowTest
{
protected:
    void SetUp() override
    {
        TMainWindowTest::SetUp();
        MakeFrame();
        m_frame->StopPollTimer();
    }

    void TearDown() override
    {
        TMainWindowTest::TearDown();
        EXPECT_EQ(gLogFile.load(), nullptr) << "the window's destructor closes the log file";
    }

    std::string PathOf(const char* name) const { return m_dir.File(name); }

    // "Create Log file" answered with `path` (or cancelled).
    TSaveDialogSeen Create(const std::string& path, int answer = wxID_OK)
    {
        TSaveDialogSeen seen;
        m_frame->CreateLogFile(path, answer, &seen);
        return seen;
    }

    // One refresh of the status texts.
    void Refresh()
    {
        gPollTicks = 0;
        m_frame->Tick();
    }
};

TEST_F(LogFileCommands, CreateAsksForASavePathAndOpensAnEmptyFile)
{
    const std::string path = PathOf("capture.log");
    ASSERT_TRUE(WriteAll(path, "earlier content\n"));
    m_frame->AddSavedBytes(17);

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

    ASSERT_TRUE(LogFileOpen());
    EXPECT_FALSE(gLogBusy.load()) << "the log lock is released after creating";
    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path.c_str()));
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);
    EXPECT_EQ(ReadWholeFile(path), "") << "an existing file is truncated, never appended to";

    // What the sink writes reaches this file.
    ASSERT_TRUE(gLogFile.load()->Write("\nCOM3 x", 7));
    EXPECT_EQ(ReadWholeFile(path), "\nCOM3 x");

    Refresh();
    EXPECT_EQ(m_frame->SavedCountText(), "0");
}

TEST_F(LogFileCommands, CancelChangesNothing)
{
    const std::string path = PathOf("first.log");
    Create(path);
    ASSERT_TRUE(LogFileOpen());
    wxFile* before = gLogFile.load();
    m_frame->AddSavedBytes(5);

    const TSaveDialogSeen seen = Create(PathOf("other.log"), wxID_CANCEL);

    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(gLogFile.load(), before);
    EXPECT_TRUE(LogFileOpen());
    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path.c_str()));
    EXPECT_EQ(m_frame->m_savedBytes.load(), 5u);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(PathOf("other.log").c_str())));
}

TEST_F(LogFileCommands, CreatingAgainClosesTheOldFileFirst)
{
    // On the same path the old content is lost: the file is truncated.
    const std::string path = PathOf("same.log");
    Create(path);
    ASSERT_TRUE(gLogFile.load()->Write("\nCOM3 12:00:00.000: 41 ", 23));
    ASSERT_EQ(ReadWholeFile(path).size(), 23u);
    m_frame->AddSavedBytes(1);

    Create(path);
    ASSERT_TRUE(LogFileOpen());
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);
    ASSERT_TRUE(gLogFile.load()->Write("new", 3));
    EXPECT_EQ(ReadWholeFile(path), "new");

    // On another path the old file keeps what it had and gets nothing more.
    const std::string other = PathOf("other.txt");
    Create(other);
    ASSERT_TRUE(gLogFile.load()->Write("more", 4));
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(ReadWholeFile(other), "more");
    EXPECT_EQ(m_frame->FileNameText(), wxString::FromUTF8(other.c_str()));
}

TEST_F(LogFileCommands, CloseKeepsTheCountUntilTheNextFile)
{
    const std::string path = PathOf("count.log");
    Create(path);
    m_frame->AddSavedBytes(42);

    m_frame->Menu(m_frame->GetCloseFileId());

    EXPECT_EQ(gLogFile.load(), nullptr);
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_EQ(m_frame->FileNameText(), "no file created");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 42u);
    Refresh();
    EXPECT_EQ(m_frame->SavedCountText(), "42");

    Create(PathOf("next.log"));
    Refresh();
    EXPECT_EQ(m_frame->SavedCountText(), "0");
}

TEST_F(LogFileCommands, CloseWithoutAFileChangesNothing)
{
    const wxString before = m_frame->FileNameText();
    EXPECT_EQ(before, "No file created");
    m_frame->AddSavedBytes(3);

    m_frame->Menu(m_frame->GetCloseFileId());

    EXPECT_EQ(m_frame->FileNameText(), before);
    EXPECT_EQ(gLogFile.load(), nullptr);
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_EQ(m_frame->m_savedBytes.load(), 3u);
}

TEST_F(LogFileCommands, AFileThatCannotBeOpenedIsChosenButNotOpen)
{
    wxLogNull quiet;  // the file layer reports the failure through the toolkit's log
    // A link into a missing directory: the dialog accepts the name, the open
    // fails (as root, permissions would not make it fail).
    const std::string bad = PathOf("dangling.log");
    ASSERT_EQ(symlink("/nonexistent-tamrisk-dir/x.log", bad.c_str()), 0);

    // No earlier file: the name field keeps its text.
    m_frame->AddSavedBytes(9);
    Create(bad);
    ASSERT_NE(gLogFile.load(), nullptr);
    EXPECT_FALSE(LogFileOpen());
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_EQ(m_frame->FileNameText(), "No file created");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);

    // An open file is closed first, so the field says there is none now.
    const std::string good = PathOf("good.log");
    Create(good);
    ASSERT_TRUE(LogFileOpen());
    Create(bad);
    EXPECT_FALSE(LogFileOpen());
    EXPECT_EQ(m_frame->FileNameText(), "No file created");

    // Closing releases the unopened object like an open one.
    m_frame->CloseLogFile();
    EXPECT_EQ(gLogFile.load(), nullptr);
    EXPECT_EQ(m_frame->FileNameText(), "no file created");
}

TEST_F(LogFileCommands, CloseWaitsForARecordBeingWritten)
{
    const std::string path = PathOf("busy.log");
    Create(path);
    wxFile* file = gLogFile.load();

    // A stand-in for a reader thread in the middle of a record: it holds the
    // log lock and keeps writing to the file for a while.
    std::atomic<bool> holding{false};
    std::atomic<bool> fileStayed{true};
    std::thread writer([&] {
        bool expected = false;
        while (!gLogBusy.compare_exchange_weak(expected, true, std::memory_order_acquire))
            expected = false;
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until)
        {
            // Once the file is gone it must not be touched any more.
            if (gLogFile.load() != file || !file->IsOpened() || file->Write("x", 1) != 1)
            {
                fileStayed = false;
                break;
            }
            std::this_thread::yield();
        }
        gLogBusy.store(false, std::memory_order_release);
    });
    while (!holding)
        std::this_thread::yield();

    m_frame->CloseLogFile();
    writer.join();

    EXPECT_TRUE(fileStayed) << "the log file was closed while a record was being written";
    EXPECT_EQ(gLogFile.load(), nullptr);
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_FALSE(ReadWholeFile(path).empty());
}

} // namespace
