// The date of every record. A log holds only the time of day: the first
// record's date is given, or taken from the file's modification time, and a
// record whose time of day is earlier than the one before it has crossed
// midnight. Calendar and local time zone through wxBase's wxDateTime.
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

// "YYYY-MM-DD", a real date from 1970 on; false for anything else.
[[nodiscard]] bool ParseCalendarDate(const std::string& text, TCalendarDate& date);
std::string FormatCalendarDate(const TCalendarDate& date);
TCalendarDate AddDays(const TCalendarDate& date, int64_t days);
// "HH:MM:SS.mmm"
std::string FormatTimeOfDay(uint32_t timeOfDayMs);

// Counts the midnight crossings of the records, taken in file order.
class TMidnightCounter
{
public:
    // Takes the next record's time of day; returns its day, counted from the
    // first record's day.
    uint64_t Take(uint32_t timeOfDayMs)
    {
        if (m_any && timeOfDayMs < m_last)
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
// first record lies `crossings` midnights before the last one.
TCalendarDate FirstDateFromModification(time_t modifiedSeconds, long modifiedNanoseconds,
                                        uint32_t lastTimeOfDayMs, uint64_t crossings);

// A record's day and time of day as a date, a text and milliseconds since
// 1970-01-01 00:00 UTC, through the local time zone. One zone lookup per
// hour of a day, not one per record.
class TLocalClock
{
public:
    explicit TLocalClock(const TCalendarDate& firstDate) : m_firstDate(firstDate) {}

    const TCalendarDate& DateOf(uint64_t day);
    // "YYYY-MM-DD HH:MM:SS.mmm"
    std::string Text(uint64_t day, uint32_t timeOfDayMs);
    int64_t EpochMs(uint64_t day, uint32_t timeOfDayMs);

private:
    TCalendarDate m_firstDate;
    uint64_t m_dateDay = 0;
    TCalendarDate m_date = m_firstDate;
    bool m_hourValid = false;
    uint64_t m_hourDay = 0;
    uint32_t m_hour = 0;
    int64_t m_hourEpochMs = 0;
};
