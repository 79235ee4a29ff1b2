// Creating and closing the log file through the main window's commands, with
// the save dialog answered by the test and real files in a scratch directory.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/testing.h>

#include "ControllerTestFrame.h"

namespace {

// Answers the save dialog with a path and records how it was set up.
struct FileDialogSeen
{
    bool shown = false;
    bool pathReported = false;
    wxString message, wildcard, directory, fileName;
    long style = 0;
    int filterIndex = -1;
    wxWindow* parent = nullptr;
};

class ExpectSaveDialog : public wxExpectModalBase<wxFileDialog, ExpectSaveDialog>
{
public:
    ExpectSaveDialog(const wxString& path, int answer, FileDialogSeen* seen)
        : m_path(path), m_answer(answer), m_seen(seen)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        m_seen->shown = true;
        m_seen->message = dialog->GetMessage();
        m_seen->wildcard = dialog->GetWildcard();
            m_seen->directory = dialog->GetDirectory();
        m_seen->fileName = dialog->GetFilename();
        m_seen->style = dialog->GetWindowStyle();
        m_seen->filterIndex = dialog->GetFilterIndex();
        m_seen->parent = dialog->GetParent();
        if (m_answer == wxID_OK)
        {
            // GTK's chooser loads the folder in the background and reports the
            // path only then, as it has done for a user by the time they click.
            dialog->SetPath(m_path);
            m_seen->pathReported = WaitFor([&] { return !dialog->GetPath().empty(); });
        }
        return m_answer;
    }

private:
    wxString m_path;
    int m_answer;
    FileDialogSeen* m_seen;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool LogFileOpen()
{
    wxFile* file = gLogFile.load();
    return file && file->IsOpened();
}

class LogFileCommands : public FrameTest
{
protected:
    void SetUp() override
    {
        m_dir = wxFileName::CreateTempFileName("tamrisk-log");
        wxRemoveFile(m_dir);
        ASSERT_TRUE(wxFileName::Mkdir(m_dir, 0700));
        MakeFrame();
        m_frame->StopPollTimer();
    }

    void TearDown() override
    {
        FrameTest::TearDown();
        EXPECT_EQ(gLogFile.load(), nullptr) << "the window's destructor closes the log file";
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    std::string PathOf(const char* name) const { return std::string((m_dir + "/" + name).utf8_str()); }

    // "Create Log file" answered with `path` (or cancelled).
    FileDialogSeen Create(const std::string& path, int answer = wxID_OK)
    {
        FileDialogSeen seen;
        wxTEST_DIALOG(m_frame->Menu(ID_CREATE_LOG),
                      ExpectSaveDialog(wxString::FromUTF8(path.c_str()), answer, &seen));
        return seen;
    }

    // One refresh of the status texts.
    void Refresh()
    {
        gPollTicks = 0;
        m_frame->Tick();
    }

    wxString m_dir;
};

TEST_F(LogFileCommands, CreateAsksForASavePathAndOpensAnEmptyFile)
{
    const std::string path = PathOf("capture.log");
    WriteAll(path, "earlier content\n");
    m_frame->AddSavedBytes(17);

    const FileDialogSeen seen = Create(path);

    ASSERT_TRUE(seen.shown);
    ASSERT_TRUE(seen.pathReported);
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
    EXPECT_EQ(ReadAll(path), "") << "an existing file is truncated, never appended to";

    // What the sink writes reaches this file.
    ASSERT_TRUE(gLogFile.load()->Write("\nCOM3 x", 7));
    EXPECT_EQ(ReadAll(path), "\nCOM3 x");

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

    const FileDialogSeen seen = Create(PathOf("other.log"), wxID_CANCEL);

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
    ASSERT_EQ(ReadAll(path).size(), 23u);
    m_frame->AddSavedBytes(1);

    Create(path);
    ASSERT_TRUE(LogFileOpen());
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);
    ASSERT_TRUE(gLogFile.load()->Write("new", 3));
    EXPECT_EQ(ReadAll(path), "new");

    // On another path the old file keeps what it had and gets nothing more.
    const std::string other = PathOf("other.txt");
    Create(other);
    ASSERT_TRUE(gLogFile.load()->Write("more", 4));
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ReadAll(other), "more");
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
    EXPECT_FALSE(ReadAll(path).empty());
}

} // namespace
