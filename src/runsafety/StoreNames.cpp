/*
 * Judges sender names and run stamps by their characters alone, and makes a sender fit to display.
 * For a stamp, the length and separator are checked first, which lets the digit reader index the
 * text without bounds checks. The calendar rules are left to std::chrono.
 */
#include "runsafety/StoreNames.h"

#include <chrono>

namespace kova {
namespace {

int Digits(const std::string& text, size_t from, size_t count) {
  int value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool IsUsableStoreName(const std::string& sender) {
  if (sender.empty() || sender == "." || sender == ".." || sender.front() == '-') return false;
  // Read as unsigned, bytes from 0x80 up (accented letters in UTF-8) pass; as signed chars they
  // would be negative and refused as control characters.
  for (unsigned char c : sender)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '*' || c == '?' || c == '[') return false;
  return true;
}

std::string QuotedStoreName(const std::string& sender) {
  std::string shown = "\"";
  for (unsigned char c : sender) shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  return shown + "\"";
}

bool IsRunStamp(const std::string& stamp) {
  if (stamp.size() != 15 || stamp[8] != '_') return false;
  const int year = Digits(stamp, 0, 4);
  const int month = Digits(stamp, 4, 2);
  const int day = Digits(stamp, 6, 2);
  const int hour = Digits(stamp, 9, 2);
  const int minute = Digits(stamp, 11, 2);
  const int second = Digits(stamp, 13, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years: 20240229 passes, 20230229 does not.
  return date.ok() && hour < 24 && minute < 60 && second < 60;
}

}  // namespace kova
