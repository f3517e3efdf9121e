// Fuzz target: the ini reader (platform/IniFile.h) on a file's bytes: every
// Read* form on what it finds, the logger's section "Log" read from it, and
// a rewrite of one key, after which nothing else in the file may read
// differently.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "log/uLog.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/IniFile.h"

namespace {

using Name = std::pair<std::string, std::string>;  // section and key, in upper case
using Pairs = std::map<Name, std::string>;

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

// A text as it reads after a trip through the ANSI code page (what a rewrite
// of the file does to every line): a character the code page cannot hold,
// or an invalid byte sequence, becomes one "?".
std::string ThroughAnsi(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return kova::AnsiToUtf8(kova::Utf8ToAnsi(text));
  return text;  // ASCII goes through unchanged
}

// Every readable (section, key) with its value, all as they read after a
// trip through the ANSI code page; names in upper case, as the reader
// matches them ignoring case. `merged` is set when that trip makes two
// different names one (then the second one is hidden by the first).
Pairs ReadAll(const kova::IniFile& ini, bool& merged) {
  Pairs pairs;
  std::map<Name, Name> rawNames;
  merged = false;
  for (const std::string& section : ini.ReadSections()) {
    KOVA_FUZZ_CHECK(ini.SectionExists(section));
    for (const std::string& key : ini.ReadSection(section)) {
      auto value = ini.Find(section, key);
      KOVA_FUZZ_CHECK(value.has_value());
      KOVA_FUZZ_CHECK(ini.ValueExists(section, key));
      KOVA_FUZZ_CHECK(ini.ReadString(section, key, "\x01") == *value);
      const int number = ini.ReadInteger(section, key, -7);
      auto parsed = kova::ParseIniInteger(*value);
      KOVA_FUZZ_CHECK(number == (parsed ? *parsed : -7));
      (void)ini.ReadBool(section, key, true);
      const Name raw{Upper(section), Upper(key)};
      const Name name{Upper(ThroughAnsi(section)), Upper(ThroughAnsi(key))};
      auto [it, added] = rawNames.emplace(name, raw);
      if (!added && it->second != raw) merged = true;
      pairs.emplace(name, ThroughAnsi(*value));  // the first one wins, as in Find
    }
    if (Upper(ThroughAnsi(section)) != Upper(section)) {
      // Another section may read as this one after the trip.
      for (const std::string& other : ini.ReadSections())
        if (Upper(other) != Upper(section) && Upper(ThroughAnsi(other)) == Upper(ThroughAnsi(section)))
          merged = true;
    }
  }
  return pairs;
}

// A value that reads back as written: no blanks around it, not enclosed in
// quotes (the reader would take them off).
bool ReadsBackAsWritten(const std::string& value) {
  if (value.empty()) return true;
  const std::string blanks = " \t\r\n\v\f";
  if (blanks.find(value.front()) != std::string::npos || blanks.find(value.back()) != std::string::npos)
    return false;
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front());
}

// The logger's section "Log", as Open reads it.
void ReadLogSection(const std::string& path) {
  static kova::TLog* log = new kova::TLog();  // lives as long as the process
  try {
    log->readIni(path);
  } catch (const kova::Error&) {
    return;  // a damaged "nbServers"
  }
  KOVA_FUZZ_CHECK(log->Servers().size() <= 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kova::fuzz::InputFile file("fuzz.ini");
  const std::string_view bytes = kova::fuzz::AsText(data, size);
  file.Write(bytes);

  kova::IniFile ini(file.Path());
  KOVA_FUZZ_CHECK(ini.Loaded());
  bool merged = false;
  const Pairs before = ReadAll(ini, merged);
  (void)ini.ReadString("Missing section", "Key", "d");
  ReadLogSection(file.Path());
  const std::vector<std::string> sections = ini.ReadSections();
  if (before.empty() || merged || sections.empty() || ini.ReadSection(sections.front()).empty()) return 0;

  // The first key of the file gets the value of the last one.
  const std::string section = sections.front();
  const std::string key = ini.ReadSection(section).front();
  const Name written{Upper(ThroughAnsi(section)), Upper(ThroughAnsi(key))};
  std::string newValue;
  for (const std::string& s : sections)
    for (const std::string& k : ini.ReadSection(s)) newValue = *ini.Find(s, k);
  ini.WriteString(section, key, newValue);

  // Every line is rewritten in the ANSI code page: each value reads as after
  // that trip, and none is lost or changed otherwise.
  bool mergedAfter = false;
  const kova::IniFile again(file.Path());
  const Pairs after = ReadAll(again, mergedAfter);
  for (const auto& [name, value] : before) {
    auto it = after.find(name);
    KOVA_FUZZ_CHECK(it != after.end());  // no key lost
    if (name == written) {
      if (ReadsBackAsWritten(ThroughAnsi(newValue))) KOVA_FUZZ_CHECK(it->second == ThroughAnsi(newValue));
    } else {
      KOVA_FUZZ_CHECK(it->second == value);  // no other value changed
    }
  }
  KOVA_FUZZ_CHECK(after.size() == before.size());  // no key appeared
  return 0;
}
