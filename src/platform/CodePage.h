// Conversion between the program's text (UTF-8) and the ANSI code page of the
// files and databases it shares with other programs (setting
// Platform/AnsiCodePage, default WINDOWS-1252).
//
// Two kinds of conversion:
// - for files (Utf8ToAnsi, AnsiToUtf8, DecodeTextFile): a character the code
//   page cannot hold becomes "?"; a byte the code page does not define becomes
//   U+FFFD when read;
// - exact (Utf8ToAnsiExact, AnsiToUtf8Exact), for data that must reach its
//   destination unchanged (database text): nothing is replaced, a text that
//   cannot be converted gives std::nullopt.
// In both, a single-byte code page's bytes 0x80-0x9F that it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90 and 0x9D of WINDOWS-1252) stand for U+0080-U+009F
// both ways, as on Windows, so that bytes read from a database or a file and
// written back stay the same.
//
// Thread-safe.
#pragma once

#include <optional>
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

// Exact conversions (see above): std::nullopt when `utf8` holds a character
// the code page cannot hold (or is not UTF-8), or when `ansi` holds a byte
// sequence the code page does not define.
std::optional<std::string> Utf8ToAnsiExact(std::string_view utf8);
std::optional<std::string> AnsiToUtf8Exact(std::string_view ansi);

// Whether every byte is below 0x80 (the same text in UTF-8 and in any ANSI
// code page).
bool IsAscii(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The code page in use (the setting, read once).
const std::string& AnsiCodePageName();
// Sets the code page explicitly (tests); empty restores the setting.
void SetAnsiCodePageName(const std::string& name);

}  // namespace kova
