/*
 * Converts between clock seconds and calendar fields, and measures how far apart two moments are.
 * Most ways of setting a time store the seconds first and then break them down into fields, while
 * setting from a stamp goes the other way, through mktime or timegm. Differences start as
 * milliseconds; the seconds difference is rounded from those, and Compare narrows it to 32 bits.
 * The current moment comes through one replaceable function pointer, which is the only state that
 * the objects share.
 */
#include "core/time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "core/time_test_hooks.h"

namespace qor {
namespace {

using Int64Limits = std::numeric_limits<std::int64_t>;
using Int32Limits = std::numeric_limits<std::int32_t>;

timeval SystemTimeOfDay() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return now;
}

// The exchange that installs a source releases and this load acquires, so whatever a thread
// prepared before installing its source is visible to the thread that calls it.
std::atomic<testing::TimeOfDaySource> g_timeOfDay{&SystemTimeOfDay};

timeval TimeOfDay() {
  return g_timeOfDay.load(std::memory_order_acquire)();
}

bool IsLocal(const CQORTimeStamp& stamp) {
  return stamp.time.tm_gmtoff != 0;
}

// Seconds since 1970 of a stamp, read by its own marking.
std::int64_t SecondsOf(const CQORTimeStamp& stamp) {
  // mktime and timegm normalise the fields they are given, so they work on a copy and the caller's
  // stamp stays as it was.
  std::tm fields = stamp.time;
  return IsLocal(stamp) ? std::mktime(&fields) : timegm(&fields);
}

// A double truncated toward zero, held inside the 64-bit range (a cast of a
// value outside it would be undefined).
std::int64_t TruncateToInt64(double value) {
  // 2^63 is one above the largest 64-bit value, so it must be held too, while -2^63 itself fits
  // and only values below it are held.
  if (value >= 0x1p63) return Int64Limits::max();
  if (value < -0x1p63) return Int64Limits::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t SaturateToInt64(__int128 value) {
  if (value > Int64Limits::max()) return Int64Limits::max();
  if (value < Int64Limits::min()) return Int64Limits::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t SaturateToInt32(std::int64_t value) {
  // A plain cast would turn a difference of 3,000,000,000 into -1,294,967,296 and reverse the
  // order; here it becomes 2,147,483,647.
  if (value > Int32Limits::max()) return Int32Limits::max();
  if (value < Int32Limits::min()) return Int32Limits::min();
  return static_cast<std::int32_t>(value);
}

// A setter's value minus the field's origin, wrapped into the int field (the
// conversion is modular, never undefined).
int FieldValue(std::uint32_t value, std::int64_t origin) {
  // A month of 3 is stored as 2, a month of 0 as -1, and 4,294,967,295 with origin 0 wraps to -1.
  return static_cast<int>(static_cast<std::int64_t>(value) - origin);
}

}  // namespace

namespace testing {

TimeOfDaySource SetTimeOfDaySourceForTesting(TimeOfDaySource source) {
  // A null source is swapped for the system clock before it is stored, so the pointer is never
  // null and TimeOfDay can call it unchecked.
  return g_timeOfDay.exchange(source ? source : &SystemTimeOfDay, std::memory_order_acq_rel);
}

}  // namespace testing

// IQORTime ----------------------------------------------------------------------

CStringW& IQORTime::GetAsString(CStringW& out) const {
  // The text is built from the fields, not the stored seconds, so it shows UTC or local time as
  // the fields stand and does not say which.
  out.Format(L"%02d/%02d/%d %02d:%02d:%02d.%03d", GetMonth(), GetDay(), GetYear(), GetHour(),
             GetMinutes(), GetSeconds(), GetMilliseconds());
  return out;
}

std::int64_t IQORTime::GetDeltaInSeconds(const CQORTimeStamp& stamp) const {
  const std::int64_t milliseconds = GetDeltaInMilliseconds(stamp);
  std::int64_t seconds = milliseconds / 1000;
  // 1499 ms gives 1 and 1500 ms gives 2, but -1700 ms leaves a remainder of -700 and stays at -1.
  if (milliseconds % 1000 > 499) ++seconds;
  return seconds;
}

std::int64_t IQORTime::GetDeltaInSeconds(const IQORTime& other) const {
  const CQORTimeStamp stamp = other.GetAsTimeStamp();
  return GetDeltaInSeconds(stamp);
}

// CQORTime ------------------------------------------------------------------------

CQORTime::CQORTime() {
  SetToClientUTCTime();
}

CQORTime::CQORTime(const CQORTimeStamp& stamp, bool local) {
  SetToQORTimeStamp(stamp, local);
}

CQORTime::CQORTime(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  const nanoseconds sinceEpoch = date.time_since_epoch();
  const seconds whole = duration_cast<seconds>(sinceEpoch);  // toward zero
  // The seconds must be in place before SetToUTCTime, which derives the fields from them and
  // leaves the nanoseconds alone. A point 1.5 s after 1970 becomes 1 and 500,000,000.
  m_seconds = whole.count();
  m_stamp.nanoseconds = (sinceEpoch - whole).count();
  SetToUTCTime();
}

CQORTime::operator std::chrono::system_clock::time_point() const {
  using namespace std::chrono;
  return system_clock::time_point(seconds(m_seconds) + nanoseconds(m_stamp.nanoseconds));
}

std::uint32_t CQORTime::GetYear() const {
  // tm_year counts from 1900, so 124 reads as 2024. Widening first keeps the addition from
  // overflowing a large int.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(m_stamp.time.tm_year) + 1900);
}
std::uint32_t CQORTime::GetMonth() const {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(m_stamp.time.tm_mon) + 1);
}
std::uint32_t CQORTime::GetDay() const {
  return static_cast<std::uint32_t>(m_stamp.time.tm_mday);
}
std::uint32_t CQORTime::GetHour() const {
  return static_cast<std::uint32_t>(m_stamp.time.tm_hour);
}
std::uint32_t CQORTime::GetMinutes() const {
  return static_cast<std::uint32_t>(m_stamp.time.tm_min);
}
std::uint32_t CQORTime::GetSeconds() const {
  return static_cast<std::uint32_t>(m_stamp.time.tm_sec);
}
std::uint32_t CQORTime::GetMilliseconds() const {
  // Truncates rather than rounds: 999,999,999 ns reads as 999, never as 1000.
  return static_cast<std::uint32_t>(m_stamp.nanoseconds / 1000000);
}

void CQORTime::SetYear(std::uint32_t value) {
  m_stamp.time.tm_year = FieldValue(value, 1900);
}
void CQORTime::SetMonth(std::uint32_t value) {
  m_stamp.time.tm_mon = FieldValue(value, 1);
}
void CQORTime::SetDay(std::uint32_t value) {
  m_stamp.time.tm_mday = FieldValue(value, 0);
}
void CQORTime::SetHour(std::uint32_t value) {
  m_stamp.time.tm_hour = FieldValue(value, 0);
}
void CQORTime::SetMinutes(std::uint32_t value) {
  m_stamp.time.tm_min = FieldValue(value, 0);
}
void CQORTime::SetSeconds(std::uint32_t value) {
  m_stamp.time.tm_sec = FieldValue(value, 0);
}
void CQORTime::SetMilliseconds(std::uint32_t value) {
  // 64-bit product: no value of the argument can overflow it.
  m_stamp.nanoseconds = static_cast<std::int64_t>(value) * 1000000;
}

const CQORTimeStamp& CQORTime::GetAsTimeStamp() const {
  return m_stamp;
}

std::int64_t CQORTime::GetAsUnixUTCTime() const {
  return m_seconds;
}

void CQORTime::InitTimeToNow() {
  const timeval now = TimeOfDay();
  m_seconds = now.tv_sec;
  m_stamp.nanoseconds = static_cast<std::int64_t>(now.tv_usec) * 1000;
}

void CQORTime::SetToUTCTime() {
  const std::time_t seconds = m_seconds;
  // gmtime_r also sets tm_gmtoff to 0, which marks the stamp as UTC for later readers.
  gmtime_r(&seconds, &m_stamp.time);
}

void CQORTime::SetToLocalTime() {
  const std::time_t seconds = m_seconds;
  // localtime_r stores the zone's offset in tm_gmtoff, and this is what makes IsLocal recognise
  // the stamp as local.
  localtime_r(&seconds, &m_stamp.time);
}

void CQORTime::SetToClientUTCTime() {
  InitTimeToNow();
  SetToUTCTime();
}

void CQORTime::SetToClientLocalTime() {
  InitTimeToNow();
  SetToLocalTime();
}

void CQORTime::SetToQORTimeStamp(const CQORTimeStamp& stamp, bool local) {
  m_stamp = stamp;
  // The conversion works on the member copy, so out-of-range fields are normalised there: minute
  // 75 becomes minute 15 of the next hour. It can also rewrite tm_gmtoff, which is why the tests
  // below look at the argument's marking.
  m_seconds = local ? std::mktime(&m_stamp.time) : timegm(&m_stamp.time);
  if (local && !IsLocal(stamp)) {
    SetToLocalTime();
  } else if (!local && IsLocal(stamp)) {
    SetToUTCTime();
  }
}

bool CQORTime::SetToFileTimeStamp(const CStringW& path, eFileTimeType type) {
  const char* utf8 = path;
  // The result is collected in locals and stored only after the query succeeds, so a false return
  // leaves the object's previous time intact.
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  switch (type) {
    case eFileTimeCreation: {
      struct statx info {};
      if (statx(AT_FDCWD, utf8, AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return false;
      }
      // Not every file system keeps a birth time; the modification time is
      // the nearest it has.
      const statx_timestamp* when = nullptr;
      // A successful statx may still leave fields unfilled; the mask tells which ones were really
      // supplied.
      if (info.stx_mask & STATX_BTIME) {
        when = &info.stx_btime;
      } else if (info.stx_mask & STATX_MTIME) {
        when = &info.stx_mtime;
      } else {
        return false;
      }
      seconds = when->tv_sec;
      nanoseconds = when->tv_nsec;
      break;
    }
    case eFileTimeLastAccess:
    case eFileTimeLastModification: {
      struct stat info {};
      if (stat(utf8, &info) != 0) return false;
      const timespec& when = type == eFileTimeLastAccess ? info.st_atim : info.st_mtim;
      seconds = when.tv_sec;
      nanoseconds = when.tv_nsec;
      break;
    }
    default:
      return false;
  }
  m_seconds = seconds;
  m_stamp.nanoseconds = nanoseconds;
  SetToUTCTime();
  return true;
}

std::int64_t CQORTime::GetDeltaInMilliseconds(const CQORTimeStamp& stamp) const {
  // This side uses the stored seconds, the other is recomputed from its fields. A field setter
  // such as SetHour therefore shifts the result when called on the other time, but not when called
  // on this one.
  const double seconds = std::difftime(m_seconds, SecondsOf(stamp));
  const __int128 whole = TruncateToInt64(1000.0 * seconds);
  // Half a millisecond is added before dividing, so a surplus of 1,600,000 ns counts as 2 ms. The
  // 128-bit type keeps the subtraction and the later sum from overflowing, whatever nanoseconds a
  // stamp holds.
  const __int128 fraction =
      (static_cast<__int128>(m_stamp.nanoseconds) - stamp.nanoseconds + 500000) / 1000000;
  return SaturateToInt64(whole + fraction);
}

std::int64_t CQORTime::GetDeltaInMilliseconds(const IQORTime& other) const {
  return GetDeltaInMilliseconds(other.GetAsTimeStamp());
}

std::int32_t CQORTime::Compare(const IQORTime& other) const {
  // Zero does not mean identical moments: differences from -999 ms to 499 ms all compare as 0, and
  // 500 ms compares as 1.
  return SaturateToInt32(GetDeltaInSeconds(other));
}

std::int32_t CQORTime::Compare(const CQORTimeStamp& stamp) const {
  return SaturateToInt32(GetDeltaInSeconds(stamp));
}

// CQORTimeUtils ------------------------------------------------------------------

void CQORTimeUtils::GetUTCAsString(CStringW& out) {
  CQORTime().GetAsString(out);
}

void CQORTimeUtils::GetLocalAsString(CStringW& out) {
  CQORTime now;
  // The constructor has already read the clock as UTC; this reads it again, and the second reading
  // is the one formatted.
  now.SetToClientLocalTime();
  now.GetAsString(out);
}

void CQORTimeUtils::GetUTCAsTimestamp(CQORTimeStamp& out) {
  // The getter returns a reference into the temporary, which lives until the end of this
  // statement, so the assignment copies the stamp in time.
  out = CQORTime().GetAsTimeStamp();
}

void CQORTimeUtils::GetLocalAsTimestamp(CQORTimeStamp& out) {
  CQORTime now;
  now.SetToClientLocalTime();
  out = now.GetAsTimeStamp();
}

void CQORTimeUtils::GetUTCAsUnixTime(long& out) {
  out = CQORTime().GetAsUnixUTCTime();
}

std::int64_t CQORTimeUtils::GetDeltaInSecondsFromUTC(const CQORTimeStamp& stamp) {
  return CQORTime().GetDeltaInSeconds(stamp);
}

std::int64_t CQORTimeUtils::GetDeltaInSecondsFromUTC(const IQORTime& time) {
  return CQORTime().GetDeltaInSeconds(time);
}

bool CQORTimeUtils::TimestampIsEmpty(const CQORTimeStamp& stamp) {
  // In an all-zero stamp, day 0 of January 1900 normalises to 31 December 1899, far below the
  // limit. A timegm failure, reported as -1, also counts as empty.
  return CQORTime(stamp, false).GetAsUnixUTCTime() < 86400;
}

std::int32_t CQORTimeUtils::CompareTimestamps(const CQORTimeStamp& a, const CQORTimeStamp& b) {
  // The result is positive when a is later. Unlike a, b is read by its own marking, in SecondsOf.
  return CQORTime(a, false).Compare(b);
}

int CQORTimeUtils::GetLocalTimeBiasInMinutes() {
  // The zone argument of gettimeofday is empty on Linux; the local fields
  // carry the same facts. Minutes west of the standard time: a daylight-saving
  // offset is one hour east of it.
  const std::time_t now = TimeOfDay().tv_sec;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // With a standard time one hour east of UTC, summer has tm_gmtoff 7200 and gives -120 + 60 =
  // -60; winter has 3600 and gives -60 directly.
  const long minutesWest = -local.tm_gmtoff / 60;
  return static_cast<int>(local.tm_isdst > 0 ? minutesWest + 60 : minutesWest);
}

bool CQORTimeUtils::IsLocalTimeDST() {
  const std::time_t now = TimeOfDay().tv_sec;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return false;
  // tm_isdst is negative when the state is unknown, and that is reported as no daylight-saving
  // time.
  return local.tm_isdst > 0;
}

}  // namespace qor
