// The four commands: one pass over the log that writes (after a first pass
// that counts the midnight crossings when the date comes from the file).
#include "logtool/TLogTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "logtool/TCsvWriter.h"
#include "logtool/TLogStats.h"
#include "logtool/TOutputFile.h"
#include "logtool/TPcapngWriter.h"

namespace {

using TTake = std::function<bool(const TLogRecord& record, uint64_t day)>;

// What one pass over the log saw.
struct TPass
{
    TMidnightCounter days;
    TLogForm form = TLogForm::Unknown;
    struct stat status = {};
    uint64_t records = 0;
};

// Reads every record of the log in file order and hands it to `take` with its
// day; stops when `take` returns false (having set `error`).
bool ReadLog(const TLogToolOptions& options, TPass& pass, const TTake& take, std::string& error)
{
    TLogReader reader(options.blockSize);
    TLogError logError;
    if (!reader.Open(options.log, logError))
    {
        error = DescribeLogError(options.log, logError);
        return false;
    }
    pass.status = reader.Status();
    TLogRecord record;
    for (;;)
    {
        switch (reader.Next(record, logError))
        {
        case TLogReader::TStep::End:
            pass.form = reader.Form();
            return true;
        case TLogReader::TStep::Failed:
            error = DescribeLogError(options.log, logError);
            return false;
        case TLogReader::TStep::Record:
            ++pass.records;
            if (!take(record, pass.days.Take(record.timeOfDayMs)))
                return false;
            break;
        }
    }
}

// The first record's date after a pass over the whole log.
bool FirstDate(const TLogToolOptions& options, const TPass& pass, TCalendarDate& date, std::string& source,
               std::string& error)
{
    if (options.hasDate)
    {
        date = options.date;
        source = "from --date";
        return true;
    }
    if (!S_ISREG(pass.status.st_mode))
    {
        error = options.log + ": not a regular file, so there is no modification time to take the "
                              "date from: give --date";
        return false;
    }
#ifdef _WIN32
    // The C runtime's stat gives whole seconds on Windows.
    date = FirstDateFromModification(pass.status.st_mtime, 0, pass.days.Last(), pass.days.Crossings());
#else
    date = FirstDateFromModification(pass.status.st_mtim.tv_sec, pass.status.st_mtim.tv_nsec, pass.days.Last(),
                                     pass.days.Crossings());
#endif
    source = "from the file's modification time";
    return true;
}

// The date for commands that write times: given, or from a first pass.
bool DateBeforeWriting(const TLogToolOptions& options, TPass& counted, TCalendarDate& date, std::string& error)
{
    std::string source;
    if (!options.hasDate && !ReadLog(options, counted, [](const TLogRecord&, uint64_t) { return true; }, error))
        return false;
    return FirstDate(options, counted, date, source, error);
}

// A second pass must see the log the first one counted.
bool SameLogAsCounted(const TLogToolOptions& options, const TPass& counted, const TPass& written,
                      std::string& error)
{
    if (options.hasDate)
        return true;
    if (counted.records == written.records && counted.days.Crossings() == written.days.Crossings())
        return true;
    error = options.log + ": the log changed while it was read";
    return false;
}

bool OutputIsNotTheLog(const TLogToolOptions& options, const std::string& output, std::string& error)
{
    if (!SameFile(options.log, output))
        return true;
    error = output + ": this is the log itself; choose another output";
    return false;
}

bool Failed(const TOutputFile& file, std::string& error)
{
    if (!file.Failed())
        return false;
    error = file.Error();
    return true;
}

// Converts the log into one output file through a `Writer` made on that file:
// checks the output and the dates first, lets `head` write the file's head
// and `row` each record, and commits the file only when every record went in.
template <typename Writer, typename Head, typename Row>
bool Convert(const TLogToolOptions& options, std::string& error, Head head, Row row)
{
    TPass counted;
    TCalendarDate firstDate;
    if (!OutputIsNotTheLog(options, options.output, error) || !DateBeforeWriting(options, counted, firstDate, error))
        return false;
    TOutputFile file;
    if (!file.Create(options.output, error))
        return false;
    Writer writer(file);
    head(writer);
    TLocalClock clock(firstDate);
    TPass written;
    const bool read = ReadLog(options, written, [&](const TLogRecord& record, uint64_t day) {
        row(writer, clock, record, day);
        return !Failed(file, error);
    }, error);
    return read && SameLogAsCounted(options, counted, written, error) && file.Commit(error);
}

bool RunPcapng(const TLogToolOptions& options, std::string& error)
{
    return Convert<TPcapngWriter>(
        options, error, [](TPcapngWriter& writer) { writer.WriteSectionHeader(LogToolVersionText()); },
        [](TPcapngWriter& writer, TLocalClock& clock, const TLogRecord& record, uint64_t day) {
            writer.WriteReceived(writer.Interface(record.port), clock.EpochMs(day, record.timeOfDayMs),
                                 record.bytes.data(), record.bytes.size());
        });
}

bool RunCsv(const TLogToolOptions& options, std::string& error)
{
    return Convert<TCsvWriter>(
        options, error, [](TCsvWriter& writer) { writer.WriteHeader(); },
        [](TCsvWriter& writer, TLocalClock& clock, const TLogRecord& record, uint64_t day) {
            writer.WriteRow(record.port, clock.Text(day, record.timeOfDayMs), record.bytes.data(),
                            record.bytes.size());
        });
}

std::string SplitFileName(const std::string& port)
{
#ifdef _WIN32
    // A file whose name before the first dot is a DOS device name (CON, PRN,
    // AUX, NUL, COM1 to COM9, LPT1 to LPT9), in any folder and with any
    // extension, opens that device instead of a file on Windows: COM3.bin
    // would be the port COM3. Such a port's file gets an underscore.
    std::string upper;
    for (const char c : port.substr(0, port.find('.')))
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool numbered = upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
                          upper[3] >= '1' && upper[3] <= '9';
    if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return port + "_.bin";
#endif
    return port + ".bin";
}

bool RunSplit(const TLogToolOptions& options, std::string& error)
{
    const std::string& directory = options.output;
    bool created = false;
#ifdef _WIN32
    const int made = ::mkdir(directory.c_str());  // permissions come from the folder's access list
#else
    const int made = ::mkdir(directory.c_str(), 0777);
#endif
    if (made == 0)
        created = true;
    else if (errno != EEXIST)
    {
        error = "cannot create the directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    else
    {
        struct stat status;
        if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        {
            error = "cannot write into " + directory + ": " + std::strerror(ENOTDIR);
            return false;
        }
    }

    std::map<std::string, std::unique_ptr<TOutputFile>> files;
    TPass pass;
    bool done = ReadLog(options, pass, [&](const TLogRecord& record, uint64_t) {
        std::unique_ptr<TOutputFile>& file = files[record.port];
        if (!file)
        {
            const std::string path = directory + "/" + SplitFileName(record.port);
            file = std::make_unique<TOutputFile>();
            if (!OutputIsNotTheLog(options, path, error) || !file->Create(path, error))
                return false;
        }
        file->Append(record.bytes.data(), record.bytes.size());
        return !Failed(*file, error);
    }, error);
    for (auto& entry : files)
        done = done && entry.second->Commit(error);
    if (!done)
    {
        files.clear();  // removes the temporary files
        if (created)
            ::rmdir(directory.c_str());
    }
    return done;
}

bool RunStats(const TLogToolOptions& options, std::ostream& out, std::string& error)
{
    TLogStats stats;
    TPass pass;
    if (!ReadLog(options, pass, [&](const TLogRecord& record, uint64_t day) {
            stats.Add(record, day);
            return true;
        }, error))
        return false;
    TCalendarDate firstDate;
    std::string source;
    if (pass.records > 0 && !FirstDate(options, pass, firstDate, source, error))
        return false;
    TLocalClock clock(firstDate);
    stats.Print(out, options.log, pass.form, pass.days.Crossings(), source, clock);
    out.flush();
    if (!out)
    {
        error = "cannot write the report";
        return false;
    }
    return true;
}

} // namespace

std::string LogToolVersionText()
{
    return std::string("tamrisk-log ") + TAMRISK_LOG_TOOL_VERSION;
}

bool RunLogTool(const TLogToolOptions& options, std::ostream& out, std::string& error)
{
    if (options.command == "pcapng")
        return RunPcapng(options, error);
    if (options.command == "csv")
        return RunCsv(options, error);
    if (options.command == "split")
        return RunSplit(options, error);
    if (options.command == "stats")
        return RunStats(options, out, error);
    error = "unknown command \"" + options.command + "\"";
    return false;
}
