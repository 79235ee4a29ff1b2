// SPDX-License-Identifier: GPL-3.0-or-later
// Dates of records: day numbers for the calendar, wxDateTime for the local
// time zone's offset at an instant.
#include "format/TLogDates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <wx/datetime.h>

namespace {

constexpr int64_t MS_PER_DAY = 24ll * 3600 * 1000;
constexpr int64_t MS_PER_HOUR = 3600ll * 1000;

// The UTC offset of the local time zone at an instant, in milliseconds.
int64_t LocalOffsetMs(int64_t epochMs)
{
    const wxDateTime at{wxLongLong(epochMs)};
    const wxDateTime::Tm tm = at.GetTm(wxDateTime::Local);
    const int64_t localMs = DayNumber({tm.year, static_cast<int>(tm.mon) + 1, tm.mday}) * MS_PER_DAY +
                            ((tm.hour * 60ll + tm.min) * 60 + tm.sec) * 1000 + tm.msec;
    return localMs - epochMs;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

// The proleptic Gregorian calendar counted in eras of 400 years, which all
// have the same 146097 days.
int64_t DayNumber(const TCalendarDate& date)
{
    const int64_t year = date.year - (date.month <= 2 ? 1 : 0);
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

TCalendarDate DateOfDayNumber(int64_t dayNumber)
{
    const int64_t z = dayNumber + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

bool ParseCalendarDate(const std::string& text, TCalendarDate& date)
{
    static const char shape[] = "0000-00-00";
    if (text.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
            return false;
    const int year = std::atoi(text.substr(0, 4).c_str());
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int day = std::atoi(text.substr(8, 2).c_str());
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    date = {year, month, day};
    return true;
}

std::string FormatCalendarDate(const TCalendarDate& date)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string FormatTimeOfDay(uint32_t timeOfDayMs)
{
    const uint32_t seconds = timeOfDayMs / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                  timeOfDayMs % 1000);
    return text;
}

std::string FormatUtcOffset(int32_t offsetMinutes)
{
    const int32_t size = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', static_cast<int>(size / 60),
                  static_cast<int>(size % 60));
    return text;
}

bool FirstDateFromModification(time_t modifiedSeconds, long modifiedNanoseconds, uint32_t lastTimeOfDayMs,
                               uint64_t crossings, TCalendarDate& first)
{
    const wxDateTime modified(modifiedSeconds);
    const wxDateTime::Tm tm = modified.GetTm(wxDateTime::Local);
    const uint32_t modifiedMs =
        ((tm.hour * 60u + tm.min) * 60u + tm.sec) * 1000u + static_cast<uint32_t>(modifiedNanoseconds / 1000000);
    // The day before only when that puts the last record nearer to the
    // modification: a record stamped shortly before midnight and written
    // after it. The file system's clock lags the stamps by a few milliseconds,
    // so a last record slightly "after" the modification is still that day.
    constexpr uint32_t HALF_A_DAY_MS = 12u * 3600 * 1000;
    const uint64_t lastDayBack = lastTimeOfDayMs > modifiedMs + HALF_A_DAY_MS ? 1 : 0;
    const int64_t lastDay = DayNumber({tm.year, static_cast<int>(tm.mon) + 1, tm.mday});
    // Past a count that no day number reaches, the difference below would
    // overflow.
    if (lastDay < 0 || crossings > static_cast<uint64_t>(lastDay) ||
        lastDayBack + crossings > static_cast<uint64_t>(lastDay))
        return false;
    first = DateOfDayNumber(lastDay - static_cast<int64_t>(lastDayBack + crossings));
    return true;
}

std::string TLocalTime::Text() const
{
    return FormatCalendarDate(date) + " " + FormatTimeOfDay(timeOfDayMs);
}

std::string TLocalTime::TextWithOffset() const
{
    return Text() + FormatUtcOffset(offsetMinutes);
}

void TLocalClock::LookUpHour(int64_t dayNumber, uint32_t hour)
{
    THour& h = m_hour;
    h.startMs = dayNumber * MS_PER_DAY + hour * MS_PER_HOUR;
    // Real zones change their offset at most once within two days, so these
    // are the offsets before and after any change near this hour.
    h.before = LocalOffsetMs(h.startMs - MS_PER_DAY);
    h.after = LocalOffsetMs(h.startMs + MS_PER_DAY);
    h.split = false;
    h.beforeValid = h.afterValid = true;
    if (h.before != h.after)
    {
        // An offset is valid for a local time when the instant it gives has
        // that offset. Checked at both ends of the hour: a zone that changes
        // inside it is looked up record by record.
        const int64_t last = h.startMs + MS_PER_HOUR - 1;
        h.beforeValid = LocalOffsetMs(h.startMs - h.before) == h.before;
        h.afterValid = LocalOffsetMs(h.startMs - h.after) == h.after;
        h.split = h.beforeValid != (LocalOffsetMs(last - h.before) == h.before) ||
                  h.afterValid != (LocalOffsetMs(last - h.after) == h.after);
    }
    m_hourKnown = true;
    m_hourDayNumber = dayNumber;
    m_hourOfDay = hour;
}

bool TLocalClock::Take(uint64_t day, uint32_t timeOfDayMs, TLocalTime& time)
{
    if (m_firstDayNumber > LAST_DAY_NUMBER || day > static_cast<uint64_t>(LAST_DAY_NUMBER - m_firstDayNumber))
        return false;
    const int64_t dayNumber = m_firstDayNumber + static_cast<int64_t>(day);
    const uint32_t hour = timeOfDayMs / 3600000;
    if (!m_hourKnown || dayNumber != m_hourDayNumber || hour != m_hourOfDay)
        LookUpHour(dayNumber, hour);
    const int64_t localMs = dayNumber * MS_PER_DAY + timeOfDayMs;

    bool beforeValid = m_hour.beforeValid;
    bool afterValid = m_hour.afterValid;
    if (m_hour.split)
    {
        beforeValid = LocalOffsetMs(localMs - m_hour.before) == m_hour.before;
        afterValid = LocalOffsetMs(localMs - m_hour.after) == m_hour.after;
    }
    int64_t offset = m_hour.before;
    if (beforeValid && afterValid && m_hour.before != m_hour.after)
    {
        // A local time that comes twice: the earlier instant, unless the
        // clock has been set back past it already.
        const int64_t earlier = localMs - std::max(m_hour.before, m_hour.after);
        offset = !m_any || earlier >= m_lastEpochMs ? std::max(m_hour.before, m_hour.after)
                                                    : std::min(m_hour.before, m_hour.after);
    }
    else if (afterValid && !beforeValid)
    {
        offset = m_hour.after;
    }
    time.date = DateOfDayNumber(dayNumber);
    time.timeOfDayMs = timeOfDayMs;
    time.offsetMinutes = static_cast<int32_t>(offset / 60000);
    time.epochMs = localMs - offset;
    m_any = true;
    m_lastEpochMs = time.epochMs;
    return true;
}
