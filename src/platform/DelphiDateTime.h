// The Delphi date-time: a double counting days since 1899-12-30, the time of
// day as its fraction, in local time. Stored and sent formats use it (log
// records, the logger's storage file, PRM_FLOAT), so it is computed here only.
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace kova {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday, as Delphi's DayOfWeek
};

// Now, local time, to the millisecond.
TDateTime Now();
TDateTime ToDelphiDateTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromDelphiDateTime(TDateTime value);

// Calendar arithmetic without time zones.
TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// Delphi FormatDateTime with the French regional settings (date separator "/",
// time separator ":"): yyyy yy m mm d dd h hh n nn s ss z zzz, "m" after "h"
// meaning minutes, text in single or double quotes copied, "/" and ":" the
// separators, any other character copied.
std::string FormatDateTime(const std::string& format, TDateTime value);

}  // namespace kova
