/*
 * Checks how time values are built, printed, compared and converted between UTC and local time,
 * and how they are read from a file. A fixed clock and a fixed zone replace the machine's own, so
 * the expected values are exact; both have to be set up before the code that reads the time. The
 * same broken-down fields can name different moments, depending on the flag that says whether to
 * read them as local time. The file tests set known timestamps first and then read them back,
 * directly and through a symbolic link.
 */
#include "core/time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixed_clock.h"
#include "support/test_home.h"
#include "support/wide_text.h"

namespace {

using qor::test::Wide;

namespace fs = std::filesystem;
using qor::CQORTime;
using qor::CQORTimeStamp;
using qor::CQORTimeUtils;
using qor::test::FixedClock;
using qor::test::FixedTimeZone;

// 19789 whole days of 86400 s make 1709769600, and 09:05:01 adds 32701 s.
constexpr std::int64_t kTimeOf20240307_090501 = 1709802301;  // 2024-03-07 09:05:01 UTC
// January and July stand for winter and summer time in the zones that change their clocks.
constexpr std::int64_t kJanuary2024 = 1705320000;            // 2024-01-15 12:00:00 UTC
constexpr std::int64_t kJuly2024 = 1721044800;               // 2024-07-15 12:00:00 UTC

// Converts calendar numbers to the conventions of struct tm, which counts years from 1900 and
// months from 0: March 2024 becomes year 124, month 2. The result carries no mark that it is UTC;
// the caller decides how it is read.
CQORTimeStamp Utc(int year, int month, int day, int hour, int minute, int second,
                  std::int64_t nanoseconds = 0) {
  CQORTimeStamp stamp;
  stamp.time.tm_year = year - 1900;
  stamp.time.tm_mon = month - 1;
  stamp.time.tm_mday = day;
  stamp.time.tm_hour = hour;
  stamp.time.tm_min = minute;
  stamp.time.tm_sec = second;
  stamp.nanoseconds = nanoseconds;
  return stamp;
}

// Accepts negative values for moments before 1970. It compiles only where the system clock ticks
// at least as finely as a nanosecond, since a lossy conversion is not done implicitly.
CQORTime FromNanoseconds(std::int64_t nanoseconds) {
  return CQORTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanoseconds)));
}

TEST(TimeTest, TextFormIsMonthDayYearWithMilliseconds) {
  // Milliseconds are cut off, not rounded: 999'999'999 ns prints as .999 and does not carry into
  // the next second, which here would also change the year.
  const struct {
    CQORTimeStamp stamp;
    const wchar_t* text;
  } cases[] = {
      {Utc(2024, 3, 7, 9, 5, 1, 42'000'000), L"03/07/2024 09:05:01.042"},
      {Utc(1999, 12, 31, 23, 59, 59, 999'999'999), L"12/31/1999 23:59:59.999"},
      {Utc(999, 1, 2, 0, 0, 0), L"01/02/999 00:00:00.000"},  // the year is not padded
  };
  for (const auto& c : cases) {
    CStringW text;
    EXPECT_EQ(Wide(CQORTime(c.stamp, false).GetAsString(text)), c.text);
  }
}

TEST(TimeTest, NewTimeHoldsTheCurrentUtcTime) {
  // The second argument is in microseconds. 42'999 of them are 42.999 ms, which must print as
  // .042.
  FixedClock clock(kTimeOf20240307_090501, 42'999);
  const CQORTime now;
  EXPECT_EQ(now.GetAsUnixUTCTime(), kTimeOf20240307_090501);
  CStringW text;
  EXPECT_EQ(Wide(now.GetAsString(text)), L"03/07/2024 09:05:01.042");
  EXPECT_EQ(now.GetAsTimeStamp().time.tm_gmtoff, 0);

  CQORTimeUtils::GetUTCAsString(text);
  EXPECT_EQ(Wide(text), L"03/07/2024 09:05:01.042");
  long seconds = 0;
  CQORTimeUtils::GetUTCAsUnixTime(seconds);
  EXPECT_EQ(seconds, kTimeOf20240307_090501);
}

// Deltas in milliseconds round the nanoseconds to the nearest millisecond;
// deltas in seconds round up from 500 ms only when the delta is positive.
TEST(TimeTest, DeltasAroundTheRoundingEdges) {
  // The two roundings happen one after the other. 1'499'500'000 ns first becomes 1500 ms and only
  // then 2 s, although it is below 1.5 s; with one nanosecond less than that half millisecond,
  // 1'499'499'999 gives 1499 ms and 1 s. On the negative side -1500 ms gives -1 s, as the fraction
  // is simply dropped.
  const struct {
    std::int64_t nanoseconds;  // this time minus the other
    std::int64_t milliseconds;
    std::int64_t seconds;
  } cases[] = {
      {1'499'000'000, 1499, 1},
      {1'500'000'000, 1500, 2},
      {-1'500'000'000, -1500, -1},
      {-1'499'000'000, -1499, -1},
      {499'000'000, 499, 0},
      {500'000'000, 500, 1},
      {-500'000'000, -500, 0},
      {-1'000'000'000, -1000, -1},
      {1'499'500'000, 1500, 2},
      {1'499'499'999, 1499, 1},
      {0, 0, 0},
  };
  const std::int64_t base = kTimeOf20240307_090501 * 1'000'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    // In the rows with a negative delta this moment lies before `earlier`; the names fit the
    // positive rows.
    const CQORTime later = FromNanoseconds(base + c.nanoseconds);
    const CQORTime earlier = FromNanoseconds(base);
    EXPECT_EQ(later.GetDeltaInMilliseconds(earlier), c.milliseconds);
    EXPECT_EQ(later.GetDeltaInSeconds(earlier), c.seconds);
    EXPECT_EQ(later.GetDeltaInSeconds(earlier.GetAsTimeStamp()), c.seconds);
    // Compare yields the rounded delta in seconds, so 0 does not mean identical: times 499 ms
    // apart compare as equal.
    EXPECT_EQ(later.Compare(earlier), c.seconds);
  }
}

TEST(TimeTest, CompareKeepsItsSignBeyondThe32BitRange) {
  // 100 years is more seconds than 32 bits hold.
  const CQORTimeStamp early = Utc(1950, 1, 1, 0, 0, 0);
  const CQORTimeStamp late = Utc(2050, 1, 1, 0, 0, 0);
  // The distance is 36525 days, or 3'155'760'000 s, above the signed 32-bit limit of
  // 2'147'483'647. Cutting it to 32 bits would give a negative number and reverse the order, so
  // Compare stops at the limits instead.
  EXPECT_EQ(CQORTime(late, false).Compare(early), INT32_MAX);
  EXPECT_EQ(CQORTime(early, false).Compare(late), INT32_MIN);
  EXPECT_GT(CQORTimeUtils::CompareTimestamps(late, early), 0);
  EXPECT_LT(CQORTimeUtils::CompareTimestamps(early, late), 0);
  EXPECT_EQ(CQORTimeUtils::CompareTimestamps(Utc(2024, 3, 7, 9, 5, 3), Utc(2024, 3, 7, 9, 5, 1)),
            2);
  // The full delta stays 64-bit.
  EXPECT_EQ(CQORTime(late, false).GetDeltaInSeconds(early), 3'155'760'000);
}

TEST(TimeTest, DeltaFromNowIsPositiveForThePast) {
  // The differences from this moment are 60.6 s, 1.5 s and -59.4 s. They become 61, 2 and -59 by
  // the rule that only positive deltas round up.
  FixedClock clock(kTimeOf20240307_090501, 600'000);  // 09:05:01.600
  EXPECT_EQ(CQORTimeUtils::GetDeltaInSecondsFromUTC(Utc(2024, 3, 7, 9, 4, 1)), 61);
  EXPECT_EQ(CQORTimeUtils::GetDeltaInSecondsFromUTC(Utc(2024, 3, 7, 9, 5, 0, 100'000'000)), 2);
  EXPECT_EQ(CQORTimeUtils::GetDeltaInSecondsFromUTC(CQORTime(Utc(2024, 3, 7, 9, 6, 1), false)),
            -59);
}

TEST(TimeTest, EmptyTimestamps) {
  // The boundary is one full day after the epoch: 23:59:59 on the first day is 86399 s and still
  // counts as empty, 86400 s does not. A default stamp lies far before 1970 and is empty as well.
  const struct {
    CQORTimeStamp stamp;
    bool empty;
  } cases[] = {
      {CQORTimeStamp{}, true},  // year 1900, day 0
      {Utc(1970, 1, 1, 23, 59, 59), true},
      {Utc(1970, 1, 2, 0, 0, 0), false},  // 86400 s
      {Utc(2024, 3, 7, 9, 5, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CQORTimeUtils::TimestampIsEmpty(c.stamp), c.empty) << c.stamp.time.tm_year;
  }
}

TEST(TimeTest, LocalStampsRoundTripAndReadAsUtcWhenAskedTo) {
  // POSIX zone strings give the offset to add to local time to reach UTC, so "JST-9" is nine hours
  // ahead of UTC, and 09:05 UTC is 18:05 locally.
  FixedTimeZone zone("JST-9");
  FixedClock clock(kTimeOf20240307_090501, 42'000);

  CQORTimeStamp local;
  CQORTimeUtils::GetLocalAsTimestamp(local);
  EXPECT_EQ(local.time.tm_gmtoff, 9 * 3600);
  EXPECT_EQ(local.time.tm_hour, 18);
  CStringW text;
  CQORTimeUtils::GetLocalAsString(text);
  EXPECT_EQ(Wide(text), L"03/07/2024 18:05:01.042");

  // The flag, not the offset stored in the stamp, decides how the fields are read. The same stamp
  // is therefore used below with both values.
  const CQORTime asLocal(local, true);
  EXPECT_EQ(asLocal.GetAsUnixUTCTime(), kTimeOf20240307_090501);
  EXPECT_EQ(asLocal.GetAsTimeStamp().time.tm_gmtoff, 9 * 3600);

  // Read as UTC, the local fields name a moment nine hours later, and the
  // value is marked UTC afterwards.
  const CQORTime asUtc(local, false);
  EXPECT_EQ(asUtc.GetAsUnixUTCTime(), kTimeOf20240307_090501 + 9 * 3600);
  EXPECT_EQ(asUtc.GetAsTimeStamp().time.tm_gmtoff, 0);
  EXPECT_EQ(asUtc.GetHour(), 18u);

  // A UTC stamp read as local time is refilled as local time.
  const CQORTime utcAsLocal(Utc(2024, 3, 7, 9, 5, 1), true);
  EXPECT_EQ(utcAsLocal.GetAsUnixUTCTime(), kTimeOf20240307_090501 - 9 * 3600);
  EXPECT_EQ(utcAsLocal.GetAsTimeStamp().time.tm_gmtoff, 9 * 3600);
  EXPECT_EQ(utcAsLocal.GetHour(), 9u);

  // The delta of a local stamp reads it as local time.
  EXPECT_EQ(CQORTime().GetDeltaInMilliseconds(local), 0);
}

TEST(TimeTest, ZoneBiasAndDaylightSavingUnderFixedZones) {
  // The bias is UTC minus standard local time in minutes, so zones east of Greenwich are negative.
  // It leaves out daylight saving: in July the CET row still has -60 while the local hour is 14
  // and not 13. The M rules name month, week and weekday of the clock change, with week 5 meaning
  // the last one.
  const struct {
    const char* zone;
    std::int64_t now;
    int bias;
    bool dst;
    int localHour;
  } cases[] = {
      {"JST-9", kJuly2024, -540, false, 21},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJanuary2024, -60, false, 13},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly2024, -60, true, 14},
      {"EST5EDT,M3.2.0,M11.1.0", kJanuary2024, 300, false, 7},
      {"EST5EDT,M3.2.0,M11.1.0", kJuly2024, 300, true, 8},
      {"UTC0", kJuly2024, 0, false, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    FixedTimeZone zone(c.zone);
    FixedClock clock(c.now);
    EXPECT_EQ(CQORTimeUtils::GetLocalTimeBiasInMinutes(), c.bias);
    EXPECT_EQ(CQORTimeUtils::IsLocalTimeDST(), c.dst);
    CQORTimeStamp local;
    CQORTimeUtils::GetLocalAsTimestamp(local);
    EXPECT_EQ(local.time.tm_hour, c.localHour);
    // In the summer rows this holds only if the extra hour is taken off again when the local stamp
    // is read.
    EXPECT_EQ(CQORTime(local, true).GetAsUnixUTCTime(), c.now);
  }
}

// A setter does not recompute the moment. After the three calls the fields say December 2030, yet
// the Unix time is still that of 2024, so code that needs the new moment has to build a new value
// from the stamp.
TEST(TimeTest, SettersChangeTheFieldsOnly) {
  CQORTime time(Utc(2024, 3, 7, 9, 5, 1), false);
  time.SetYear(2030);
  time.SetMonth(12);
  time.SetMilliseconds(999);
  EXPECT_EQ(time.GetYear(), 2030u);
  EXPECT_EQ(time.GetMonth(), 12u);
  EXPECT_EQ(time.GetMilliseconds(), 999u);
  EXPECT_EQ(time.GetAsUnixUTCTime(), kTimeOf20240307_090501);
}

TEST(TimeTest, SystemClockPointsConvertBothWays) {
  // For -1'500'000'000 the parts are -1 s and -500'000'000 ns, both negative, as C++ division
  // truncates toward zero and the remainder takes the sign of the dividend. Adding them gives back
  // the exact value.
  for (std::int64_t nanoseconds : {1'250'000'000LL, -1'500'000'000LL, 0LL}) {
    SCOPED_TRACE(nanoseconds);
    const CQORTime time = FromNanoseconds(nanoseconds);
    // Seconds truncated toward zero, the rest kept as nanoseconds.
    EXPECT_EQ(time.GetAsUnixUTCTime(), nanoseconds / 1'000'000'000);
    EXPECT_EQ(time.GetAsTimeStamp().nanoseconds, nanoseconds % 1'000'000'000);
    const auto back = static_cast<std::chrono::system_clock::time_point>(time);
    EXPECT_EQ(back.time_since_epoch(), std::chrono::nanoseconds(nanoseconds));
  }
}

class FileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = qor::test::TestHome() / "file-time.txt";
    // The temporary stream is closed at the end of this statement. Were it still open, its delayed
    // write could change the modification time after it has been set below.
    std::ofstream(m_file) << "x";
    // Access and modification times with nanoseconds.
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'200'000'000, 500'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, m_file.c_str(), times, 0), 0);
    // Clears a link left by an earlier run, because create_symlink fails if the name exists.
    // Removing a missing path is not an error.
    fs::remove(m_link);
    fs::create_symlink(m_file, m_link);
  }
  void TearDown() override {
    fs::remove(m_file);
    // Works although the target is already gone, since remove acts on the link itself.
    fs::remove(m_link);
  }

  fs::path m_file;
  fs::path m_link = qor::test::TestHome() / "file-time-link";
};

TEST_F(FileTimeTest, AccessAndModificationTimes) {
  // The link was created a moment ago, so its own times are current. Only following it to the file
  // can give the two old values.
  for (const fs::path& path : {m_file, m_link}) {  // links are followed
    CQORTime time;
    ASSERT_TRUE(time.SetToFileTimeStamp(CStringW(path.c_str()), qor::eFileTimeLastAccess));
    EXPECT_EQ(time.GetAsUnixUTCTime(), 1'000'000'000);
    EXPECT_EQ(time.GetMilliseconds(), 123u);
    ASSERT_TRUE(time.SetToFileTimeStamp(CStringW(path.c_str()), qor::eFileTimeLastModification));
    EXPECT_EQ(time.GetAsUnixUTCTime(), 1'200'000'000);
    EXPECT_EQ(time.GetMilliseconds(), 500u);
    EXPECT_EQ(time.GetAsTimeStamp().time.tm_gmtoff, 0);
  }
}

TEST_F(FileTimeTest, CreationTimeIsTheBirthTimeOrElseTheModificationTime) {
  // The kernel reports in stx_mask which fields it filled in. Not every file system records a
  // birth time, so the expected value is chosen from the mask in the same way as the code under
  // test must choose it.
  struct statx info {};
  ASSERT_EQ(statx(AT_FDCWD, m_file.c_str(), 0, STATX_BTIME | STATX_MTIME, &info), 0);
  const statx_timestamp expected = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  CQORTime time;
  ASSERT_TRUE(time.SetToFileTimeStamp(CStringW(m_link.c_str()), qor::eFileTimeCreation));
  EXPECT_EQ(time.GetAsUnixUTCTime(), expected.tv_sec);
  EXPECT_EQ(time.GetAsTimeStamp().nanoseconds, expected.tv_nsec);
}

TEST_F(FileTimeTest, MissingPathsAndUnknownTypesFail) {
  const CStringW missing((qor::test::TestHome() / "missing").c_str());
  // Given a known value beforehand, so the last check can show that a failed call leaves the
  // object unchanged.
  CQORTime time(Utc(2024, 3, 7, 9, 5, 1), false);
  for (int type : {0, 1, 2}) {
    EXPECT_FALSE(time.SetToFileTimeStamp(missing, static_cast<qor::eFileTimeType>(type))) << type;
  }
  // Uses an existing file, so the unknown type is the only possible reason for the failure.
  EXPECT_FALSE(
      time.SetToFileTimeStamp(CStringW(m_file.c_str()), static_cast<qor::eFileTimeType>(3)));
  EXPECT_EQ(time.GetAsUnixUTCTime(), kTimeOf20240307_090501);
}

}  // namespace
