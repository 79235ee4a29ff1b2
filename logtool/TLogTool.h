// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of tamrisk-log over one capture log: pcapng, csv, split and
// stats. Reads with TLogReader, dates records with TLogDates and writes only
// through TOutputFile, so that a failed command leaves no output behind.
// Reads through the log format library (wxBase), never the capture or a window.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format/TLogDates.h"
#include "format/TLogReader.h"
#include "serial/TPortConfig.h"

struct TLogToolOptions
{
    std::string command;  // "pcapng", "csv", "split" or "stats"
    std::string log;
    std::string output;    // the file of pcapng and csv, the directory of split
    bool hasDate = false;  // --date: the date of the first record
    TCalendarDate date;
    size_t blockSize = TLogReader::DEFAULT_BLOCK;
    // --baud and --line: the line's rate (0 without) and character frame.
    // stats times each turnaround from the estimated end of the bytes at
    // them; pcapng names them in every interface.
    uint32_t baud = 0;
    TLineFrame frame;  // 8N1 without --line
};

// What a command line asks for.
enum class TLogToolRequest
{
    Run,         // `options` hold the command
    Help,        // print the usage
    Version,     // print the version
    UsageError,  // `message` says what is wrong with the command line
};

// Reads a command line (`arguments` without the program's name). Touches no
// file: the paths are only taken into `options`. Uses getopt, whose state is
// the process's: one call at a time.
TLogToolRequest ParseLogToolArguments(const std::vector<std::string>& arguments, TLogToolOptions& options,
                                      std::string& message);

// The text of --help.
extern const char* const LOG_TOOL_USAGE;

// Runs one command. The report of stats goes to `out`. False with one line in
// `error` (naming the log's line and byte offset where the log is at fault)
// when the log cannot be read or the output cannot be written.
[[nodiscard]] bool RunLogTool(const TLogToolOptions& options, std::ostream& out, std::string& error);

// "tamrisk-log 2.5", as written into the files it makes.
std::string LogToolVersionText();
