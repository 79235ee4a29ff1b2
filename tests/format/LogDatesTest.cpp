// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar and the local clock of the log tool against the C library's
// own: day numbers against timegm for every day the tool dates, and the local
// clock fed the local times of a year of instants in order, through both
// passes of every repeated hour, must give back each instant and its offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "format/TLogDates.h"

namespace {

// Sets TZ for the test's process, and back.
class Zone
{
public:
    explicit Zone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

TEST(DayNumber, MatchesTheCLibraryForEveryDayFrom1970To9999)
{
    std::tm tm{};
    tm.tm_year = 70;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    for (int64_t day = 0; day <= LAST_DAY_NUMBER; ++day)
    {
        tm.tm_mday = 1 + static_cast<int>(day);
        tm.tm_year = 70;
        tm.tm_mon = 0;
        const time_t seconds = timegm(&tm);  // normalises tm to the date
        ASSERT_EQ(seconds, day * 86400) << day;
        const TCalendarDate date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
        ASSERT_EQ(DayNumber(date), day) << FormatCalendarDate(date);
        ASSERT_TRUE(DateOfDayNumber(day) == date) << day;
    }
    EXPECT_EQ(FormatCalendarDate(DateOfDayNumber(LAST_DAY_NUMBER)), "9999-12-31");
    EXPECT_EQ(FormatCalendarDate(DateOfDayNumber(-1)), "1969-12-31");
}

// Zones with a change of an hour at night, of half an hour, and south of the
// equator.
class LocalClockOverAYear : public ::testing::TestWithParam<const char*>
{};

TEST_P(LocalClockOverAYear, GivesBackEveryInstantFromItsLocalTimeInOrder)
{
    Zone zone(GetParam());
    // Every 7 minutes 13.5 seconds through 2026, and the changes' hours in
    // steps of 59 seconds.
    const int64_t start = 1767225600000;  // 2026-01-01 00:00 UTC
    const int64_t end = start + 365 * 86400000ll;
    time_t seconds = static_cast<time_t>(start / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const TCalendarDate firstDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    TLocalClock clock(firstDate);
    int64_t lastOffset = tm.tm_gmtoff;
    size_t changes = 0;
    for (int64_t t = start; t < end;)
    {
        seconds = static_cast<time_t>(t / 1000);
        localtime_r(&seconds, &tm);
        const TCalendarDate date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
        const uint32_t timeOfDayMs =
            static_cast<uint32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + t % 1000);
        TLocalTime time;
        ASSERT_TRUE(clock.Take(static_cast<uint64_t>(DayNumber(date) - DayNumber(firstDate)), timeOfDayMs, time));
        ASSERT_EQ(time.epochMs, t) << time.TextWithOffset();
        ASSERT_EQ(time.offsetMinutes * 60, tm.tm_gmtoff) << time.TextWithOffset();
        ASSERT_TRUE(time.date == date);
        changes += tm.tm_gmtoff != lastOffset;
        lastOffset = tm.tm_gmtoff;
        // Close to a change (within three hours of one), small steps.
        time_t soon = seconds + 3 * 3600, past = seconds - 3 * 3600;
        std::tm later{}, earlier{};
        localtime_r(&soon, &later);
        localtime_r(&past, &earlier);
        t += later.tm_gmtoff != tm.tm_gmtoff || earlier.tm_gmtoff != tm.tm_gmtoff ? 59000 : 433500;
    }
    EXPECT_EQ(changes, 2u) << "the zone must change its offset twice a year";
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalClockOverAYear,
                         ::testing::Values("CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                                           "EST5EDT,M3.2.0,M11.1.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Berlin" : info.index == 1 ? "LordHowe" : "NewYork");
                         });

TEST(LocalClock, RefusesADatePast9999)
{
    Zone zone("UTC0");
    TLocalClock clock({9999, 12, 30});
    TLocalTime time;
    EXPECT_TRUE(clock.Take(1, 0, time));
    EXPECT_EQ(time.TextWithOffset(), "9999-12-31 00:00:00.000+00:00");
    EXPECT_FALSE(clock.Take(2, 0, time));
    EXPECT_FALSE(clock.Take(UINT64_MAX, 0, time));
    // A first date past 9999 (a file modified in the year 10000) as well.
    TLocalClock late(DateOfDayNumber(LAST_DAY_NUMBER + 1));
    EXPECT_FALSE(late.Take(0, 0, time));
}

}  // namespace
