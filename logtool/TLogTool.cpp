// SPDX-License-Identifier: GPL-3.0-or-later
// The four commands: one pass over the log that writes (after a first pass
// that counts the midnight crossings when the date comes from the file).
#include "logtool/TLogTool.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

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
    bool bothForms = false;  // the log changed form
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
            pass.bothForms = reader.FormSwitched();
            return true;
        case TLogReader::TStep::Failed: error = DescribeLogError(options.log, logError); return false;
        case TLogReader::TStep::Record:
            ++pass.records;
            if (!take(record, pass.days.Take(record.timeOfDayMs)))
                return false;
            break;
        }
    }
}

// A whole rate in decimal digits that a port may be set to; 0 for anything
// else.
uint32_t LineRate(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    uint64_t rate = 0;
    for (const char digit : text)
    {
        rate = rate * 10 + static_cast<uint64_t>(digit - '0');
        if (rate > MAX_BAUD_RATE)
            return 0;
    }
    return IsValidBaudRate(static_cast<uint32_t>(rate)) ? static_cast<uint32_t>(rate) : 0;
}

// A fault of the log's record at its place.
std::string RecordError(const TLogToolOptions& options, const TLogRecord& record, const std::string& message)
{
    return DescribeLogError(options.log, {message, true, record.line, record.offset});
}

// The first record's date: given, or from the file's modification time after
// a first pass over the log (into `counted`) that counts the midnight
// crossings. No date for a log without records.
bool FirstDate(const TLogToolOptions& options, TPass& counted, TCalendarDate& date, std::string& source,
               std::string& error)
{
    if (options.hasDate)
    {
        date = options.date;
        source = "from --date";
        return true;
    }
    if (!ReadLog(
            options, counted, [](const TLogRecord&, uint64_t) { return true; }, error))
        return false;
    if (counted.records == 0)
        return true;
    if (!S_ISREG(counted.status.st_mode))
    {
        error = options.log + ": not a regular file, so there is no modification time to take the "
                              "date from: give --date";
        return false;
    }
#ifdef _WIN32
    // The C runtime's stat gives whole seconds on Windows.
    const time_t modifiedSeconds = counted.status.st_mtime;
    const long modifiedNanoseconds = 0;
#else
    const time_t modifiedSeconds = counted.status.st_mtim.tv_sec;
    const long modifiedNanoseconds = counted.status.st_mtim.tv_nsec;
#endif
    if (!FirstDateFromModification(modifiedSeconds, modifiedNanoseconds, counted.days.Last(), counted.days.Crossings(),
                                   date))
    {
        // The first record is the first thing in a log.
        error = DescribeLogError(options.log,
                                 {"the log's " + std::to_string(counted.days.Crossings()) +
                                      " midnight crossings put its first record before 1970-01-01, counted back "
                                      "from the file's modification time: give --date",
                                  true, 2, 0});
        return false;
    }
    source = "from the file's modification time";
    return true;
}

// A second pass must see the log the first one counted.
bool SameLogAsCounted(const TLogToolOptions& options, const TPass& counted, const TPass& written, std::string& error)
{
    if (options.hasDate)
        return true;
    if (counted.records == written.records && counted.days.Crossings() == written.days.Crossings())
        return true;
    error = options.log + ": the log changed while it was read";
    return false;
}

// The record's local time; false past the last date the tool writes.
bool LocalTimeOf(const TLogToolOptions& options, TLocalClock& clock, const TLogRecord& record, uint64_t day,
                 TLocalTime& time, std::string& error)
{
    if (clock.Take(day, record.timeOfDayMs, time))
        return true;
    error = RecordError(options, record,
                        "this record's date lies past 9999-12-31, the last date tamrisk-log "
                        "writes (too many midnight crossings after the first date)");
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
// and `row` each record at its local time (false, having set the error, for
// a record the format cannot hold), and commits the file only when every
// record went in.
template <typename Writer, typename Head, typename Row>
bool Convert(const TLogToolOptions& options, std::string& error, Head head, Row row)
{
    TPass counted;
    TCalendarDate firstDate;
    std::string source;
    if (!OutputIsNotTheLog(options, options.output, error) || !FirstDate(options, counted, firstDate, source, error))
        return false;
    TOutputFile file;
    if (!file.Create(options.output, error))
        return false;
    Writer writer(file);
    head(writer);
    TLocalClock clock(firstDate);
    TPass written;
    TLocalTime time;
    const bool read = ReadLog(
        options, written,
        [&](const TLogRecord& record, uint64_t day) {
            return LocalTimeOf(options, clock, record, day, time, error) && row(writer, record, time, error) &&
                   !Failed(file, error);
        },
        error);
    return read && SameLogAsCounted(options, counted, written, error) && file.Commit(error);
}

// pcapng's RTAC serial header holds the seconds since 1970 in 32 bits.
constexpr int64_t PCAPNG_LAST_MS = 0xFFFFFFFFll * 1000 + 999;

bool RunPcapng(const TLogToolOptions& options, std::string& error)
{
    return Convert<TPcapngWriter>(
        options, error,
        [&](TPcapngWriter& writer) { writer.WriteHead(LogToolVersionText(), options.baud, options.frame); },
        [&](TPcapngWriter& writer, const TLogRecord& record, const TLocalTime& time, std::string& rowError) {
            if (time.epochMs < 0 || time.epochMs > PCAPNG_LAST_MS)
            {
                rowError = RecordError(options, record,
                                       "this record's time " + time.TextWithOffset() +
                                           " lies outside what pcapng holds (1970-01-01 00:00:00 to "
                                           "2106-02-07 06:28:15 UTC): give --date");
                return false;
            }
            writer.WriteRecord(record, time.epochMs);
            return true;
        });
}

bool RunCsv(const TLogToolOptions& options, std::string& error)
{
    return Convert<TCsvWriter>(
        options, error, [](TCsvWriter& writer) { writer.WriteHeader(); },
        [](TCsvWriter& writer, const TLogRecord& record, const TLocalTime& time, std::string&) {
            if (record.isEvent)
                writer.WriteEventRow(record.port, time.TextWithOffset(), record.event);
            else
                writer.WriteRow(record.port, time.TextWithOffset(), record.bytes.data(), record.bytes.size());
            return true;
        });
}

constexpr size_t SPLIT_BUFFER = 64 * 1024;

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
    bool done = ReadLog(
        options, pass,
        [&](const TLogRecord& record, uint64_t) {
            if (record.isEvent)
                return true;  // bytes only
            std::unique_ptr<TOutputFile>& file = files[record.port];
            if (!file)
            {
                const std::string path = directory + "/" + SplitFileName(record.port);
                // Up to LOG_PORTS_MAX files at once: a small buffer each.
                file = std::make_unique<TOutputFile>(SPLIT_BUFFER);
                if (!OutputIsNotTheLog(options, path, error) || !file->Create(path, error))
                    return false;
            }
            file->Append(record.bytes.data(), record.bytes.size());
            return !Failed(*file, error);
        },
        error);
    for (auto& entry : files)
        done = done && entry.second->Commit(error);
    if (done && created)
        done = SyncEntryOf(directory, error);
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
    TPass counted;
    TCalendarDate firstDate;
    std::string source;
    if (!FirstDate(options, counted, firstDate, source, error))
        return false;
    TLogStats stats(options.baud, options.frame);
    TLocalClock clock(firstDate);
    TPass pass;
    TLocalTime time;
    if (!ReadLog(
            options, pass,
            [&](const TLogRecord& record, uint64_t day) {
                if (!LocalTimeOf(options, clock, record, day, time, error))
                    return false;
                stats.Add(record, time);
                return true;
            },
            error))
        return false;
    if (!SameLogAsCounted(options, counted, pass, error))
        return false;
    stats.Print(out, options.log, pass.form, pass.days.Crossings(), source, pass.bothForms);
    out.flush();
    if (!out)
    {
        error = "cannot write the report";
        return false;
    }
    return true;
}

}  // namespace

const char* const LOG_TOOL_USAGE =
    "Usage: tamrisk-log pcapng LOG -o OUT.pcapng [--date YYYY-MM-DD] [--baud N [--line FRAME]]\n"
    "       tamrisk-log csv LOG -o OUT.csv [--date YYYY-MM-DD]\n"
    "       tamrisk-log split LOG -o DIR\n"
    "       tamrisk-log stats LOG [--date YYYY-MM-DD] [--baud N [--line FRAME]]\n"
    "\n"
    "Reads a Tamrisk capture log and writes it for Wireshark (one interface per\n"
    "port), as CSV (port,time,bytes_hex,text), as one raw byte file per port\n"
    "(DIR/COM1.bin, ...), or prints a summary per port and the turnaround times\n"
    "between the ports (in a log of one port, between its records).\n"
    "\n"
    "  -o, --output PATH    the file to write (pcapng, csv) or the directory (split)\n"
    "      --date DATE      the date of the first record; without it, the date of\n"
    "                       the log's modification, counted back by the midnight\n"
    "                       crossings\n"
    "      --baud N         the line's rate, 50 .. 4000000: stats times each\n"
    "                       turnaround from the estimated end of the bytes, not\n"
    "                       from the stamp; pcapng names it in every interface\n"
    "      --line FRAME     with --baud: the character frame, 8N1 (the default),\n"
    "                       8E1, 7E1, 8N2 ...: the bits each byte takes\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "\n"
    "See tamrisk-log(1).\n";

TLogToolRequest ParseLogToolArguments(const std::vector<std::string>& arguments, TLogToolOptions& options,
                                      std::string& message)
{
    auto usageError = [&](const std::string& text) {
        message = text;
        return TLogToolRequest::UsageError;
    };
    if (arguments.empty())
        return usageError("no command given");
    const std::string& command = arguments[0];
    if (command == "-h" || command == "--help")
        return TLogToolRequest::Help;
    if (command == "--version")
        return TLogToolRequest::Version;
    if (command != "pcapng" && command != "csv" && command != "split" && command != "stats")
        return usageError("unknown command '" + command + "'");

    options = TLogToolOptions();
    options.command = command;
    bool hasOutput = false;
    bool hasBaud = false;
    bool hasLine = false;
    enum
    {
        DATE_OPTION = 1000,
        BAUD_OPTION,
        LINE_OPTION
    };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"date", required_argument, nullptr, DATE_OPTION},
        {"baud", required_argument, nullptr, BAUD_OPTION},
        {"line", required_argument, nullptr, LINE_OPTION},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt sees the command's own arguments after a program name, in copies
    // it may reorder. optind 0 starts it afresh; opterr 0 keeps its messages,
    // which become this function's own.
    std::vector<std::string> texts(arguments.begin(), arguments.end());
    texts[0] = "tamrisk-log";
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const int count = static_cast<int>(texts.size());
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(count, argv.data(), ":o:h", longOptions, nullptr)) != -1)
    {
        switch (c)
        {
        case 'o':
            options.output = optarg;
            hasOutput = true;
            break;
        case DATE_OPTION:
            if (!ParseCalendarDate(optarg, options.date))
                return usageError(std::string("--date wants a date YYYY-MM-DD from 1970 on, not '") + optarg + "'");
            options.hasDate = true;
            break;
        case BAUD_OPTION:
            options.baud = LineRate(optarg);
            if (options.baud == 0)
                return usageError("--baud wants a whole rate from " + std::to_string(MIN_BAUD_RATE) + " to " +
                                  std::to_string(MAX_BAUD_RATE) + ", not '" + optarg + "'");
            hasBaud = true;
            break;
        case LINE_OPTION:
        {
            const std::optional<TLineFrame> frame = ParseFrame(optarg);
            if (!frame || !IsValidFrame(*frame))
                return usageError(std::string("--line wants a character frame such as 8N1, 8E1 or 7E1 (5 to 8 data "
                                              "bits, parity N, O, E, M or S, 1, 1.5 or 2 stop bits), not '") +
                                  optarg + "'");
            options.frame = *frame;
            hasLine = true;
            break;
        }
        case 'h': return TLogToolRequest::Help;
        case ':': return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return usageError(std::string("unknown option '") +
                              (optopt != 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                           : std::string(argv[optind - 1])) +
                              "'");
        }
    }
    const std::vector<std::string> operands(argv.begin() + optind, argv.end() - 1);
    if (operands.empty())
        return usageError(command + ": no LOG given");
    if (operands.size() > 1)
        return usageError(command + ": one LOG only, got '" + operands[1] + "' as well");
    options.log = operands[0];
    if (command == "stats" && hasOutput)
        return usageError("stats prints its report and writes no file: no -o");
    if (command != "stats" && (!hasOutput || options.output.empty()))
        return usageError(command + " needs -o " + (command == "split" ? "DIR" : "OUT." + command));
    if (command == "split" && options.hasDate)
        return usageError("split writes no times: no --date");
    if ((command == "csv" || command == "split") && (hasBaud || hasLine))
        return usageError(std::string(hasBaud ? "--baud" : "--line") +
                          " describes the line for stats and pcapng: not for " + command);
    if (hasLine && !hasBaud)
        return usageError("--line gives the character frame at the rate of --baud: give --baud too");
    return TLogToolRequest::Run;
}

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
