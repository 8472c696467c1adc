// Calendar time for the whole core.
//
// CQORTimeStamp is the plain record that other subsystems store (persistence
// keeps it as a date, game records and the event log keep "last" times in it):
// a POSIX broken-down time followed by the nanoseconds of the second. Its
// tm_gmtoff decides how it turns into seconds: a stamp whose offset from UTC is
// not 0 is local time (read with mktime), a stamp whose offset is 0 is UTC
// (read with timegm). On a machine whose zone is UTC the two coincide.
//
// CQORTime is a value: the stamp plus the seconds since 1970 UTC, kept in step
// by every operation except the field setters, which change the fields only.
// CQORTimeUtils holds static helpers over a temporary CQORTime each. Every
// "now" comes from the time of day (gettimeofday). Times are 64-bit throughout.
//
// Values are not shared between threads; the helpers use the re-entrant
// gmtime_r/localtime_r and may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "core/cstring.h"

namespace qor {

struct CQORTimeStamp {
  std::tm time{};                // broken-down time; tm_gmtoff != 0 marks local time
  std::int64_t nanoseconds = 0;  // fraction of the second, 0-999,999,999
};
static_assert(sizeof(CQORTimeStamp) == 64, "CQORTimeStamp is stored as a 64-byte record");

// Which time of a file SetToFileTimeStamp reads.
enum eFileTimeType : int {
  eFileTimeCreation = 0,
  eFileTimeLastAccess = 1,
  eFileTimeLastModification = 2,
};

// The interface of a time value; the getters and setters take and return
// unsigned 32-bit field values (year as written, month 1-12).
class IQORTime {
 public:
  virtual ~IQORTime() = default;

  virtual std::uint32_t GetYear() const = 0;
  virtual std::uint32_t GetMonth() const = 0;
  virtual std::uint32_t GetDay() const = 0;
  virtual std::uint32_t GetHour() const = 0;
  virtual std::uint32_t GetMinutes() const = 0;
  virtual std::uint32_t GetSeconds() const = 0;
  virtual std::uint32_t GetMilliseconds() const = 0;

  virtual void SetYear(std::uint32_t value) = 0;
  virtual void SetMonth(std::uint32_t value) = 0;
  virtual void SetDay(std::uint32_t value) = 0;
  virtual void SetHour(std::uint32_t value) = 0;
  virtual void SetMinutes(std::uint32_t value) = 0;
  virtual void SetSeconds(std::uint32_t value) = 0;
  virtual void SetMilliseconds(std::uint32_t value) = 0;

  // "MM/DD/YYYY hh:mm:ss.mmm" (the year unpadded); replaces out and returns it.
  virtual CStringW& GetAsString(CStringW& out) const;
  virtual const CQORTimeStamp& GetAsTimeStamp() const = 0;
  virtual std::int64_t GetAsUnixUTCTime() const = 0;
  virtual void SetToClientUTCTime() = 0;
  virtual void SetToClientLocalTime() = 0;
  virtual void SetToQORTimeStamp(const CQORTimeStamp& stamp, bool local) = 0;
  // False when the file cannot be examined or the type is unknown.
  virtual bool SetToFileTimeStamp(const CStringW& path, eFileTimeType type) = 0;

  // This time minus the other in whole seconds: the millisecond difference
  // truncated toward zero, plus 1 when the remainder is above 499 ms (so a
  // negative difference never rounds).
  virtual std::int64_t GetDeltaInSeconds(const CQORTimeStamp& stamp) const;
  virtual std::int64_t GetDeltaInSeconds(const IQORTime& other) const;
  virtual std::int64_t GetDeltaInMilliseconds(const CQORTimeStamp& stamp) const = 0;
  virtual std::int64_t GetDeltaInMilliseconds(const IQORTime& other) const = 0;
  // The seconds difference as a 32-bit value, held at the 32-bit limits so
  // that its sign is always right.
  virtual std::int32_t Compare(const IQORTime& other) const = 0;
  virtual std::int32_t Compare(const CQORTimeStamp& stamp) const = 0;

 protected:
  IQORTime() = default;
  IQORTime(const IQORTime&) = default;
  IQORTime& operator=(const IQORTime&) = default;
};

class CQORTime : public IQORTime {
 public:
  // Now, fields as UTC.
  CQORTime();
  CQORTime(const CQORTimeStamp& stamp, bool local);
  // A point of the system clock (the date type of the platform): seconds
  // truncated toward zero, the rest as nanoseconds, fields as UTC.
  explicit CQORTime(std::chrono::system_clock::time_point date);
  CQORTime(const CQORTime&) = default;
  CQORTime& operator=(const CQORTime&) = default;
  ~CQORTime() override = default;

  // The seconds and nanoseconds as a point of the system clock.
  explicit operator std::chrono::system_clock::time_point() const;

  std::uint32_t GetYear() const override;
  std::uint32_t GetMonth() const override;
  std::uint32_t GetDay() const override;
  std::uint32_t GetHour() const override;
  std::uint32_t GetMinutes() const override;
  std::uint32_t GetSeconds() const override;
  std::uint32_t GetMilliseconds() const override;

  // The setters change the fields only; the stored seconds stay until the next
  // SetToQORTimeStamp, SetToClient...Time or SetToFileTimeStamp.
  void SetYear(std::uint32_t value) override;
  void SetMonth(std::uint32_t value) override;
  void SetDay(std::uint32_t value) override;
  void SetHour(std::uint32_t value) override;
  void SetMinutes(std::uint32_t value) override;
  void SetSeconds(std::uint32_t value) override;
  void SetMilliseconds(std::uint32_t value) override;

  const CQORTimeStamp& GetAsTimeStamp() const override;
  std::int64_t GetAsUnixUTCTime() const override;
  void SetToClientUTCTime() override;
  void SetToClientLocalTime() override;
  // Copies the stamp and reads its fields as local time (mktime) or UTC
  // (timegm); a stamp marked the other way has its fields refilled afterwards.
  void SetToQORTimeStamp(const CQORTimeStamp& stamp, bool local) override;
  // Creation time is the birth time where the file system keeps one and the
  // modification time where it does not; symbolic links are followed.
  bool SetToFileTimeStamp(const CStringW& path, eFileTimeType type) override;

  std::int64_t GetDeltaInMilliseconds(const CQORTimeStamp& stamp) const override;
  std::int64_t GetDeltaInMilliseconds(const IQORTime& other) const override;
  std::int32_t Compare(const IQORTime& other) const override;
  std::int32_t Compare(const CQORTimeStamp& stamp) const override;

  // Seconds and nanoseconds from the time of day; the fields are not touched.
  virtual void InitTimeToNow();
  // Refill the fields from the stored seconds as UTC or as local time.
  virtual void SetToUTCTime();
  virtual void SetToLocalTime();

 private:
  CQORTimeStamp m_stamp;
  std::int64_t m_seconds = 0;  // seconds since 1970 UTC
};

class CQORTimeUtils {
 public:
  CQORTimeUtils() = delete;

  static void GetUTCAsString(CStringW& out);
  static void GetLocalAsString(CStringW& out);
  static void GetUTCAsTimestamp(CQORTimeStamp& out);
  static void GetLocalAsTimestamp(CQORTimeStamp& out);
  static void GetUTCAsUnixTime(long& out);
  // Now minus the given time in rounded seconds: positive for a past time.
  static std::int64_t GetDeltaInSecondsFromUTC(const CQORTimeStamp& stamp);
  static std::int64_t GetDeltaInSecondsFromUTC(const IQORTime& time);
  // True when the stamp, read as UTC, lies before 1970-01-02 00:00 UTC; an
  // all-zero stamp is empty.
  static bool TimestampIsEmpty(const CQORTimeStamp& stamp);
  // a (read as UTC) compared with b, as CQORTime::Compare.
  static std::int32_t CompareTimestamps(const CQORTimeStamp& a, const CQORTimeStamp& b);
  // Minutes west of Greenwich of the local zone's standard time, and whether
  // daylight-saving time is in effect now.
  static int GetLocalTimeBiasInMinutes();
  static bool IsLocalTimeDST();
};

}  // namespace qor
