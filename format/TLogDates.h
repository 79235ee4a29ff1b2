// SPDX-License-Identifier: GPL-3.0-or-later
// The date and the instant of every record. A log holds only the local time
// of day: the first record's date is given, or taken from the file's
// modification time; a record whose time of day wraps back by more than
// twelve hours has crossed midnight, and a smaller step back is a clock set
// back (summer time ending, NTP), on the same day. The local time zone through
// wxBase's wxDateTime; the calendar is plain arithmetic on day numbers.
//
// Thread contract: one thread. Local times follow the process's time zone
// (TZ) at the time of the call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct TCalendarDate
{
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    bool operator==(const TCalendarDate& other) const
    {
        return year == other.year && month == other.month && day == other.day;
    }
    bool operator!=(const TCalendarDate& other) const { return !(*this == other); }
};

// The dates the tool works with: from 1970-01-01 (as --date) to 9999-12-31
// (four-digit years in its texts).
constexpr int64_t LAST_DAY_NUMBER = 2932896;  // 9999-12-31, in days since 1970-01-01

// Days since 1970-01-01 (negative before), and back.
int64_t DayNumber(const TCalendarDate& date);
TCalendarDate DateOfDayNumber(int64_t dayNumber);

// "YYYY-MM-DD", a real date from 1970 to 9999; false for anything else.
[[nodiscard]] bool ParseCalendarDate(const std::string& text, TCalendarDate& date);
std::string FormatCalendarDate(const TCalendarDate& date);
// "HH:MM:SS.mmm"
std::string FormatTimeOfDay(uint32_t timeOfDayMs);
// "+HH:MM" or "-HH:MM"
std::string FormatUtcOffset(int32_t offsetMinutes);

// A step back of more than this in the time of day is a midnight crossing.
constexpr uint32_t MIDNIGHT_WRAP_MS = 12u * 3600 * 1000;

// Counts the midnight crossings of the records, taken in file order.
class TMidnightCounter
{
public:
    // Takes the next record's time of day; returns its day, counted from the
    // first record's day.
    uint64_t Take(uint32_t timeOfDayMs)
    {
        if (m_any && m_last > timeOfDayMs + MIDNIGHT_WRAP_MS)
            ++m_crossings;
        m_any = true;
        m_last = timeOfDayMs;
        return m_crossings;
    }
    uint64_t Crossings() const { return m_crossings; }
    bool Any() const { return m_any; }
    uint32_t Last() const { return m_last; }

private:
    bool m_any = false;
    uint32_t m_last = 0;
    uint64_t m_crossings = 0;
};

// The first record's date when none is given. The last record was written on
// the local date of the file's last modification, or on the day before when
// that is nearer to the modification (its time of day more than 12 hours
// after the modification's: stamped before midnight, written after it). The
// first record lies `crossings` midnights before the last one. False when that
// is before 1970.
[[nodiscard]] bool FirstDateFromModification(time_t modifiedSeconds, long modifiedNanoseconds, uint32_t lastTimeOfDayMs,
                                             uint64_t crossings, TCalendarDate& first);

// A record's local date and time, its UTC offset and its instant.
struct TLocalTime
{
    TCalendarDate date;
    uint32_t timeOfDayMs = 0;
    int32_t offsetMinutes = 0;  // local time minus UTC
    int64_t epochMs = 0;        // since 1970-01-01 00:00 UTC

    // "YYYY-MM-DD HH:MM:SS.mmm"
    std::string Text() const;
    // "YYYY-MM-DD HH:MM:SS.mmm+HH:MM"
    std::string TextWithOffset() const;
};

// Turns the records' days and times of day into local times, taken in file
// order. A local time that comes twice (the hour before the clocks go back)
// is the earlier instant unless that lies before the record before it: so the
// records after the step back are in the later offset. A local time that
// never comes (the hour the clocks skip) is read in the offset before the
// change. One zone lookup per hour of a day, not one per record, except in
// an hour that a change splits.
class TLocalClock
{
public:
    explicit TLocalClock(const TCalendarDate& firstDate) : m_firstDayNumber(DayNumber(firstDate)) {}

    // The next record's local time. False when its date is past 9999-12-31.
    [[nodiscard]] bool Take(uint64_t day, uint32_t timeOfDayMs, TLocalTime& time);

private:
    // The offsets that can hold in one local hour, and whether each is valid
    // in all of it (a real local time then) or in none of it.
    struct THour
    {
        int64_t startMs = 0;  // the hour's local start, read as if UTC
        int64_t before = 0;   // offset a day earlier, ms
        int64_t after = 0;    // offset a day later, ms
        bool split = false;   // a change inside the hour: look up each record
        bool beforeValid = true;
        bool afterValid = true;
    };
    void LookUpHour(int64_t dayNumber, uint32_t hour);

    int64_t m_firstDayNumber;
    bool m_hourKnown = false;
    int64_t m_hourDayNumber = 0;
    uint32_t m_hourOfDay = 0;
    THour m_hour;
    bool m_any = false;
    int64_t m_lastEpochMs = 0;
};
