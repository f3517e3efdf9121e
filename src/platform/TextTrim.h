// Trimming text: one function, and the set of blank characters each kind of
// input uses, named. Every trim and blank test of the program goes through
// these, with the set its input's format calls blank; the sets differ on
// purpose (a tab is part of a fixed-width column's value, a CR ends a line of
// a CR LF file, a NUL is blank to Delphi's Trim), so a caller never changes
// sets without a reason of its input's.
//
// Threads: any. Failures: none.
#pragma once

#include <string>
#include <string_view>

namespace kova {

// " ": the padding of fixed-width CHAR columns and of blank-aligned fields.
inline constexpr std::string_view kSpaces = " ";
// " \t": around a value within one line (numbers, settings values).
inline constexpr std::string_view kSpacesTabs = " \t";
// " \t\r": within one line of a file that may end its lines with CR LF.
inline constexpr std::string_view kLineBlanks = " \t\r";
// " \t\r\n": around a text of several lines (SQL statements, command output).
inline constexpr std::string_view kLineBreakBlanks = " \t\r\n";
// " \t\r\n\v\f": what isspace calls blank in the C locale.
inline constexpr std::string_view kCWhitespace = " \t\r\n\v\f";
// Every byte from 0x00 to 0x20: what Delphi's Trim removes (controls too).
inline constexpr char kControlsAndSpaceBytes[] = {
    '\x00', '\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', '\x08', '\x09', '\x0a',
    '\x0b', '\x0c', '\x0d', '\x0e', '\x0f', '\x10', '\x11', '\x12', '\x13', '\x14', '\x15',
    '\x16', '\x17', '\x18', '\x19', '\x1a', '\x1b', '\x1c', '\x1d', '\x1e', '\x1f', '\x20'};
inline constexpr std::string_view kControlsAndSpace(kControlsAndSpaceBytes, sizeof kControlsAndSpaceBytes);

// `text` without the characters of `blanks` at both ends; a view into `text`.
std::string_view TrimView(std::string_view text, std::string_view blanks);
// The same, as a string of its own.
inline std::string Trim(std::string_view text, std::string_view blanks) {
  return std::string(TrimView(text, blanks));
}
// `text` without the characters of `blanks` at its start, or at its end.
std::string TrimLeft(std::string_view text, std::string_view blanks);
std::string TrimRight(std::string_view text, std::string_view blanks);
// Whether `text` holds nothing but characters of `blanks` (or nothing).
bool IsBlank(std::string_view text, std::string_view blanks);

}  // namespace kova
