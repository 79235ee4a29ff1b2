// Shared pieces of the byte-sink tests: a real main window whose log file is
// created through its own "Create Log file" command, a source that names a
// port, and helpers that read the log file back.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/weakref.h>

#include "app/TamriskFrame.h"
#include "capture/TCommInterface.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsFileFixture.h"

// What the sink asks of a reader: its port's display name.
class NamedSource : public TCommInterface
{
public:
    explicit NamedSource(const char* name) : m_name(name) {}
    wxString GetPortName() override { return m_name; }
    wxString GetPortPath() override { return wxString(); }
    wxString GetBaudRateName() override { return wxString(); }
    bool IsStopRequested() override { return false; }

private:
    wxString m_name;
};

// Answers the save dialog with a path. The GTK file chooser takes a path
// given to a dialog that is not shown only once its own events have run, so
// this waits until the dialog reports the path back.
class AnswerSaveDialog : public wxExpectModalBase<wxFileDialog, AnswerSaveDialog>
{
public:
    explicit AnswerSaveDialog(const wxString& path) : m_path(path) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        dialog->SetPath(m_path);
        if (!WaitFor([&] { return dialog->GetPath() == m_path; }))
            ADD_FAILURE() << "the file dialog did not take the path " << m_path.utf8_str().data()
                          << ", it reports " << dialog->GetPath().utf8_str().data();
        return wxID_OK;
    }

private:
    wxString m_path;
};

// Exposes what the tests look at.
class SinkTestFrame : public TamriskFrame
{
public:
    SinkTestFrame() : TamriskFrame(nullptr) {}

    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }

    // "Create Log file" with the file dialog answered with `path`.
    void CreateLogFile(const std::string& path)
    {
        wxTEST_DIALOG(Menu(ID_CREATE_LOG), AnswerSaveDialog(wxString::FromUTF8(path)));
    }

    void SetBreakPattern(const wxString& text)
    {
        std::lock_guard<std::mutex> lock(m_breakPatternLock);
        m_breakPatternLen = ParseBreakPatternText(text, m_breakPattern);
    }

    wxString Status(int field) const { return GetStatusBar()->GetStatusText(field); }
    wxString FileNameText() const { return m_fileName->GetValue(); }
    wxString ErrorsText() const { return m_errorsText->GetLabel(); }
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The time stamps of a log, in order, and the log with every one of them
// replaced by "T", so that whole files can be compared.
struct MaskedLog
{
    std::string text;
    std::vector<std::string> times;
};

inline MaskedLog MaskTimes(const std::string& log)
{
    static const std::regex head("(\nCOM[0-9]+ )(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}): ");
    MaskedLog masked;
    std::string::const_iterator from = log.begin();
    std::smatch m;
    while (std::regex_search(from, log.end(), m, head))
    {
        masked.text.append(from, m[0].first);
        masked.text += m[1].str() + "T: ";
        masked.times.push_back(m[2].str());
        from = m[0].second;
    }
    masked.text.append(from, log.end());
    return masked;
}

// A temporary directory for log files, removed with its files afterwards.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/tamrisk-sink-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A real main window with a settings file of its own; destroyed the way the
// program destroys it, waiting until the toolkit has deleted it.
class SinkFrameTest : public ::testing::Test
{
protected:
    void MakeFrame(const std::string& settings = "[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=4\n")
    {
        m_settings.emplace(settings);
        m_frame = new SinkTestFrame;
        m_alive = m_frame;
    }

    void TearDown() override
    {
        if (m_frame)
        {
            m_frame->Destroy();
            WaitFor([this] { return !m_alive; });
        }
        m_settings.reset();
    }

    // Offers one chunk the way a reader does once; returns the sink's answer.
    int Offer(const char* port, const std::string& bytes)
    {
        NamedSource source(port);
        std::vector<unsigned char> data(bytes.begin(), bytes.end());
        return m_frame->ProcessByte(&source, data.data(), static_cast<unsigned>(data.size()),
                                    TChunkOrigin{nullptr, std::chrono::system_clock::now()});
    }

    std::optional<SettingsFileFixture> m_settings;
    SinkTestFrame* m_frame = nullptr;
    wxWeakRef<wxWindow> m_alive;
    TempDir m_dir;
};

// The log file's size limit set low: writes past it fail with EFBIG, as on a
// full disk, after a partial write up to the limit.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
    }
    ~FileSizeLimit()
    {
        Lift();
        signal(SIGXFSZ, m_oldHandler);
    }
    bool Set(rlim_t bytes)
    {
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// One record of a log read back: port name, time text and the decoded bytes.
struct LogRecord
{
    std::string port;
    std::string time;
    std::vector<uint8_t> bytes;
};

// Length of a record head "COM<n> HH:MM:SS.mmm: " at `p` (just after a line
// feed), or 0 when there is none.
inline size_t HeadLength(const std::string& log, size_t p)
{
    const size_t start = p;
    if (log.compare(p, 3, "COM") != 0)
        return 0;
    p += 3;
    const size_t digits = p;
    while (p < log.size() && log[p] >= '0' && log[p] <= '9')
        ++p;
    if (p == digits || p + 15 > log.size())
        return 0;
    static const char shape[] = " dd:dd:dd.ddd: ";
    for (size_t i = 0; i < 15; ++i, ++p)
    {
        const bool digit = log[p] >= '0' && log[p] <= '9';
        if (shape[i] == 'd' ? !digit : log[p] != shape[i])
            return 0;
    }
    return p - start;
}

// Splits a log with no line breaks of its own into records and decodes the
// bytes: HEX "XX " tokens, or BIN characters U+0001..U+00FF in UTF-8. Returns
// false (with `error` set) at the first thing that is not a record.
inline bool ParseLog(const std::string& log, bool hex, std::vector<LogRecord>& records,
                     std::string& error)
{
    records.clear();
    size_t p = 0;
    auto fail = [&](const std::string& what) {
        error = what + " at offset " + std::to_string(p);
        return false;
    };
    if (log.empty())
        return true;
    if (log[0] != '\n')
        return fail("no line feed before the first record");
    while (p < log.size())
    {
        // p is at the line feed that opens a record.
        const size_t head = HeadLength(log, p + 1);
        if (head == 0)
            return fail("no record head");
        LogRecord record;
        const size_t space = log.find(' ', p + 1);
        record.port = log.substr(p + 1, space - p - 1);
        record.time = log.substr(space + 1, 12);
        p += 1 + head;
        while (p < log.size())
        {
            const unsigned char c = static_cast<unsigned char>(log[p]);
            if (c == '\n' && (hex || HeadLength(log, p + 1) != 0))
                break;
            if (hex)
            {
                auto value = [](char d) {
                    return d >= '0' && d <= '9' ? d - '0' : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                };
                if (p + 3 > log.size() || value(log[p]) < 0 || value(log[p + 1]) < 0 || log[p + 2] != ' ')
                    return fail("not a HEX byte");
                record.bytes.push_back(static_cast<uint8_t>(value(log[p]) * 16 + value(log[p + 1])));
                p += 3;
            }
            else if (c < 0x80)
            {
                record.bytes.push_back(c);
                p += 1;
            }
            else if ((c == 0xC2 || c == 0xC3) && p + 1 < log.size() &&
                     (static_cast<unsigned char>(log[p + 1]) & 0xC0) == 0x80)
            {
                record.bytes.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (log[p + 1] & 0x3F)));
                p += 2;
            }
            else
            {
                return fail("not a BIN character");
            }
        }
        records.push_back(std::move(record));
    }
    return true;
}
