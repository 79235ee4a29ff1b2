// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's table as a screen reader reads it: a separate process reads
// our window through the accessibility tree (AT-SPI) and finds the columns by
// their names and every cell of the first rows under its column's name, with
// the texts the table shows. Runs with an accessibility bus of its own (see
// tests/window/CMakeLists.txt).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "window/LiveViewTestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs the reader script and waits for it while the toolkit's events are
// handled: the script's questions are answered by this process's main loop.
// Returns its exit status, -1 when it could not run or did not end in time.
int RunReader(const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120s);
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<std::string>> TabLines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string field;
        while (std::getline(cells, field, '\t'))
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

using LiveViewAccessibility = TMainWindowTest;

TEST_F(LiveViewAccessibility, RowsAndCellsCanBeReadByTheirColumnNames)
{
    MakeFrame();
    m_frame->CreateLogFile(m_dir.File("capture.log"));
    m_frame->Show();
    m_frame->Menu(ID_LIVE_VIEW);
    TLiveViewWindow* view = FindLiveView(m_frame);
    ASSERT_NE(view, nullptr);
    PushRecord(m_frame, "COM3", "AT\r\n");
    PushRecord(m_frame, "COM4", "OK");
    m_frame->Menu(m_frame->GetCloseFileId());
    ASSERT_TRUE(WaitFor([&] { return view->Model()->GetCount() == 3; }));

    const std::string out = m_dir.File("reader.out");
    const std::string err = m_dir.File("reader.err");
    const int status =
        RunReader({SYSTEM_PYTHON, READ_ACCESSIBLE_TABLE, std::to_string(getpid()), "Live view", "10"}, out, err);
    ASSERT_EQ(status, 0) << ReadWholeFile(err);

    const auto lines = TabLines(ReadWholeFile(out));
    ASSERT_EQ(lines.size(), 4u) << ReadWholeFile(out);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"columns", "Port", "Time", "Turnaround", "Hex", "Text"}));
    const char* const names[] = {"Port", "Time", "Turnaround", "Hex", "Text"};
    for (unsigned row = 0; row < 3; ++row)
    {
        SCOPED_TRACE("row " + std::to_string(row));
        std::vector<std::string> expected = {"row", std::to_string(row)};
        for (unsigned column = 0; column < LIVE_COLUMN_COUNT; ++column)
            expected.push_back(std::string(names[column]) + "=" + view->Model()->CellText(row, column).utf8_string());
        EXPECT_EQ(lines[row + 1], expected);
    }
    // What the cells say, spelled out for the first row.
    EXPECT_EQ(lines[1][2], "Port=COM3");
    EXPECT_EQ(lines[1][5], "Hex=41 54 0D 0A ");
    EXPECT_EQ(lines[3][6], "Text=log file closed");
}

}  // namespace
