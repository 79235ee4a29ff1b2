// Dates of records: the calendar and the local time zone through wxDateTime.
#include "logtool/TLogDates.h"

#include <cstdio>

#include <wx/datetime.h>

namespace {

wxDateTime AtNoon(const TCalendarDate& date)
{
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(date.day),
                      static_cast<wxDateTime::Month>(date.month - 1), date.year, 12);
}

TCalendarDate DateOfLocal(const wxDateTime& time)
{
    const wxDateTime::Tm tm = time.GetTm(wxDateTime::Local);
    return {tm.year, static_cast<int>(tm.mon) + 1, tm.mday};
}

} // namespace

bool ParseCalendarDate(const std::string& text, TCalendarDate& date)
{
    static const char shape[] = "0000-00-00";
    if (text.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
            return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > wxDateTime::GetNumberOfDays(static_cast<wxDateTime::Month>(month - 1), year))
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

TCalendarDate AddDays(const TCalendarDate& date, int64_t days)
{
    wxDateTime time = AtNoon(date);
    time.Add(wxDateSpan::Days(static_cast<int>(days)));
    return DateOfLocal(time);
}

std::string FormatTimeOfDay(uint32_t timeOfDayMs)
{
    const uint32_t seconds = timeOfDayMs / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                  timeOfDayMs % 1000);
    return text;
}

TCalendarDate FirstDateFromModification(time_t modifiedSeconds, long modifiedNanoseconds,
                                        uint32_t lastTimeOfDayMs, uint64_t crossings)
{
    const wxDateTime modified(modifiedSeconds);
    const wxDateTime::Tm tm = modified.GetTm(wxDateTime::Local);
    const uint32_t modifiedMs = ((tm.hour * 60u + tm.min) * 60u + tm.sec) * 1000u +
                                static_cast<uint32_t>(modifiedNanoseconds / 1000000);
    // The day before only when that puts the last record nearer to the
    // modification: a record stamped shortly before midnight and written
    // after it. The file system's clock lags the stamps by a few milliseconds,
    // so a last record slightly "after" the modification is still that day.
    constexpr uint32_t HALF_A_DAY_MS = 12u * 3600 * 1000;
    const int64_t lastDayBack = lastTimeOfDayMs > modifiedMs + HALF_A_DAY_MS ? 1 : 0;
    return AddDays({tm.year, static_cast<int>(tm.mon) + 1, tm.mday},
                   -lastDayBack - static_cast<int64_t>(crossings));
}

const TCalendarDate& TLocalClock::DateOf(uint64_t day)
{
    if (day != m_dateDay)
    {
        m_date = AddDays(m_firstDate, static_cast<int64_t>(day));
        m_dateDay = day;
    }
    return m_date;
}

std::string TLocalClock::Text(uint64_t day, uint32_t timeOfDayMs)
{
    return FormatCalendarDate(DateOf(day)) + " " + FormatTimeOfDay(timeOfDayMs);
}

int64_t TLocalClock::EpochMs(uint64_t day, uint32_t timeOfDayMs)
{
    const uint32_t hour = timeOfDayMs / 3600000;
    if (!m_hourValid || day != m_hourDay || hour != m_hour)
    {
        const TCalendarDate& date = DateOf(day);
        const wxDateTime start(static_cast<wxDateTime::wxDateTime_t>(date.day),
                               static_cast<wxDateTime::Month>(date.month - 1), date.year,
                               static_cast<wxDateTime::wxDateTime_t>(hour));
        m_hourEpochMs = start.GetValue().GetValue();
        m_hourValid = true;
        m_hourDay = day;
        m_hour = hour;
    }
    return m_hourEpochMs + (timeOfDayMs - hour * 3600000);
}
