/*
 * Converts between the system clock, calendar fields and a signed day count, and prints such a
 * count from a pattern. DateTimeParts is the middle form: ToDelphiDateTime fills it from
 * localtime_r and encodes it, while FromDelphiDateTime and FormatDateTime decode first and work on
 * its fields. Only the two clock conversions consult the time zone. The day arithmetic beneath
 * them counts from 1970-01-01, and kDelphiEpochDays shifts it to the Delphi origin.
 */
#include "platform/DelphiDateTime.h"

#include <cmath>
#include <ctime>

namespace kova {
namespace {

// Days from 0001-01-01 style civil date (proleptic Gregorian) to 1970-01-01.
long DaysFromCivil(int y, int m, int d) {
  // Years run from March to February here, so a leap day falls at the end of its year and shifts
  // no later month.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, with March as 0: December is 9, (153 * 9 + 2) / 5 = 275 days from 1
  // March to 1 December.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1899-12-30: era 4, day 109511 of the era, so 584388 + 109511 - 719468 = -25569.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  // Division truncates toward zero, so negative days are lowered first to get the era below; doe
  // then stays within 0..146096.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days met so far in the era, so that dividing by 365 gives the year without
  // running over at its end.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const long kDelphiEpochDays = DaysFromCivil(1899, 12, 30);  // relative to 1970-01-01

// Pads with zeros on the left; a value already wider than `width` is kept whole.
std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& p) {
  // A day before the origin counts its time away from zero: 1899-12-29 06:00 is -1 and 0.25,
  // stored as -1.25.
  double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kDelphiEpochDays);
  double fraction =
      (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
  // Delphi keeps the fraction positive before 1899-12-30 as well.
  return days >= 0 ? days + fraction : days - fraction;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  double whole = std::trunc(value);
  // The sign belongs to the day alone, so -1.25 gives day -1 and 21600000 ms, 06:00.
  long long ms = std::llround(std::fabs(value - whole) * 86400000.0);
  long days = static_cast<long>(whole);
  // Rounding can reach a full day, which would decode as hour 24: 2.9999999999 becomes day 3 at
  // 00:00.
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    days += value >= 0 ? 1 : -1;
  }
  CivilFromDays(days + kDelphiEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  long unixDays = days + kDelphiEpochDays;  // 1970-01-01 was a Thursday (5)
  // Adding 7 keeps the remainder of a negative day from going below zero: -25569 % 7 is -5, giving
  // 7, a Saturday.
  p.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;
  return p;
}

TDateTime ToDelphiDateTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  // Integer division rounds toward zero, so a time before 1970 needs the second below: -1 ms is
  // second -1 plus 999 ms.
  if (ms % 1000 < 0) --seconds;
  struct tm local {};
  localtime_r(&seconds, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  p.millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
  return EncodeDateTime(p);
}

std::chrono::system_clock::time_point FromDelphiDateTime(TDateTime value) {
  DateTimeParts p = DecodeDateTime(value);
  struct tm local {};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  // The double does not record daylight saving time; -1 makes mktime work it out from the time
  // zone's rules.
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(p.millisecond);
}

TDateTime Now() { return ToDelphiDateTime(std::chrono::system_clock::now()); }

std::string FormatDateTime(const std::string& format, TDateTime value) {
  DateTimeParts p = DecodeDateTime(value);
  std::string out;
  // Tells minutes from months for "m". Separators and quoted text leave it set, so "hh:mm" prints
  // minutes, while in "hh:nn dd/mm" the "n" has cleared it and "mm" is the month.
  bool lastWasHour = false;
  size_t i = 0;
  // Length of the run of one letter from `i`, in either case; setting bit 0x20 lowers an ASCII
  // letter.
  auto count = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = format[i];
    char lower = static_cast<char>(c | 0x20);
    if (c == '\'' || c == '"') {
      size_t end = format.find(c, i + 1);
      // A quote left open copies the rest of the format.
      out += format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    if (lower == 'y') {
      size_t n = count('y');
      out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
      i += n;
      lastWasHour = false;
    } else if (lower == 'm') {
      size_t n = count('m');
      int v = lastWasHour ? p.minute : p.month;
      out += n >= 2 ? Pad(v, 2) : std::to_string(v);
      i += n;
      lastWasHour = false;
    } else if (lower == 'd') {
      size_t n = count('d');
      out += n >= 2 ? Pad(p.day, 2) : std::to_string(p.day);
      i += n;
      lastWasHour = false;
    } else if (lower == 'h') {
      size_t n = count('h');
      out += n >= 2 ? Pad(p.hour, 2) : std::to_string(p.hour);
      i += n;
      lastWasHour = true;
    } else if (lower == 'n') {
      size_t n = count('n');
      out += n >= 2 ? Pad(p.minute, 2) : std::to_string(p.minute);
      i += n;
      lastWasHour = false;
    } else if (lower == 's') {
      size_t n = count('s');
      out += n >= 2 ? Pad(p.second, 2) : std::to_string(p.second);
      i += n;
      lastWasHour = false;
    } else if (lower == 'z') {
      size_t n = count('z');
      out += n >= 3 ? Pad(p.millisecond, 3) : std::to_string(p.millisecond);
      i += n;
    } else {
      out += c;  // "/" and ":" are the French separators themselves
      ++i;
    }
  }
  return out;
}

}  // namespace kova
