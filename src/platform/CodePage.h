// Conversion between the program's text (UTF-8) and the ANSI code page of the
// files it shares with other programs (setting Platform/AnsiCodePage, default
// WINDOWS-1252). A character the code page cannot hold becomes "?"; a byte the
// code page does not define becomes U+FFFD when read. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kova {

// UTF-8 text to the ANSI code page.
std::string Utf8ToAnsi(std::string_view utf8);
// ANSI code page bytes to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
// UTF-16 little-endian bytes (no byte-order mark) to UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-16 big-endian bytes (no byte-order mark) to UTF-8.
std::string Utf16BeToUtf8(std::string_view bytes);
// Text of a file that may start with a byte-order mark: UTF-8 and UTF-16 marks
// select that encoding (the mark is dropped); otherwise the ANSI code page.
std::string DecodeTextFile(std::string_view bytes);

// The code page in use (the setting, read once).
const std::string& AnsiCodePageName();
// Sets the code page explicitly (tests); empty restores the setting.
void SetAnsiCodePageName(const std::string& name);

}  // namespace kova
