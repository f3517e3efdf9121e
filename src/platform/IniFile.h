// Windows initialisation ("private-profile") files.
//
// Rules kept from the Windows profile functions: section and key names ignore
// letter case; blanks around keys and values are not part of them; a value
// enclosed in matching quotes loses them; lines starting with ";" are comments;
// a written key replaces its line in place; a key of a new section is appended
// under a new section header at the end. Files are read as ANSI code page text
// (or UTF-8/UTF-16 with a byte-order mark) and written in the ANSI code page
// with CR LF line ends, through a temporary file renamed into place.
//
// An IniFile object holds a copy of the file taken at construction (a missing or
// unreadable file gives an empty one, never an error); writes go to disk at once,
// or, for an object made with kWhenSaved, all together at Save (a file that
// must never hold only part of its keys).
// A file larger than kMaxWholeFileBytes is not read. Writing to a file that
// exists but could not be read throws, so that its keys are never lost.
// One object is used by one thread at a time. Write failures throw kova::Error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace kova {

class IniFile {
 public:
  enum Saving { kEachWrite, kWhenSaved };
  explicit IniFile(std::string path, Saving saving = kEachWrite);

  const std::string& FileName() const { return path_; }
  bool Loaded() const { return loaded_; }

  // The key's value, or nothing when the section or the key is missing.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // Decimal or "0x"/"$" hexadecimal integer; anything else gives the default.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
  // Integer, 0 is false, any other number true; not a number gives the default.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Section names in file order.
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);
  // Writes the keys as they are now to the file, replacing it whole; forced
  // to the disk unless `sync` is kNoFlush.
  void Save(FileSync sync = FileSync::kFlush) const;

 private:
  struct Line {
    std::string text;     // the line as in the file (UTF-8), without its line end
    std::string section;  // for a section header: its name
    std::string key;      // for a key line: its name
    bool isSection = false;
    bool isKey = false;
  };

  void Parse(const std::string& text);
  void Written() const;  // after each write: Save unless kWhenSaved
  // Index of the section's header line, or -1.
  long FindSection(const std::string& section) const;
  // Index of the key's line within the section starting at header index, or -1.
  long FindKey(long header, const std::string& key) const;
  static Line MakeLine(const std::string& text);

  std::string path_;
  Saving saving_;
  bool loaded_ = false;
  int readError_ = 0;  // errno of a file that exists but could not be read
  std::vector<Line> lines_;
};

// Parses an integer as the Delphi run-time library does for ini values: optional
// blanks, optional sign, decimal digits, or "0x"/"$" followed by hexadecimal
// digits; nothing else may follow. Nothing when it is not such a number or does
// not fit 32 bits.
std::optional<int> ParseIniInteger(const std::string& text);

}  // namespace kova
