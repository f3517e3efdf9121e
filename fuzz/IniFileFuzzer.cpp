// Fuzz target: the ini reader (platform/IniFile.h) on a file's bytes: every
// Read* form on what it finds, the logger's section "Log" read from it, and
// a rewrite of one key, after which nothing else in the file may read
// differently.
#include <map>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "log/uLog.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/IniFile.h"

namespace {

using Pairs = std::map<std::pair<std::string, std::string>, std::string>;

// Every readable (section, key) with its value; names in upper case, as the
// reader matches them ignoring case.
Pairs ReadAll(const kova::IniFile& ini) {
  Pairs pairs;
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
      std::string upperSection = section, upperKey = key;
      for (char& c : upperSection) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      for (char& c : upperKey) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      pairs.emplace(std::make_pair(upperSection, upperKey), *value);  // the first one wins, as in Find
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
  const Pairs before = ReadAll(ini);
  (void)ini.ReadString("Missing section", "Key", "d");
  ReadLogSection(file.Path());
  if (before.empty()) return 0;

  // The rewrite goes through the ANSI code page: only text that survives it
  // unchanged can be compared afterwards.
  const std::string text = kova::DecodeTextFile(bytes);
  if (kova::AnsiToUtf8(kova::Utf8ToAnsi(text)) != text) return 0;

  // The first key gets the value of the last one.
  const auto& [first, oldValue] = *before.begin();
  const std::string newValue = before.rbegin()->second;
  ini.WriteString(first.first, first.second, newValue);

  const kova::IniFile again(file.Path());
  Pairs after = ReadAll(again);
  for (const auto& [name, value] : before) {
    auto it = after.find(name);
    KOVA_FUZZ_CHECK(it != after.end());  // no key lost
    if (name == first) {
      if (ReadsBackAsWritten(newValue)) KOVA_FUZZ_CHECK(it->second == newValue);
    } else {
      KOVA_FUZZ_CHECK(it->second == value);  // no other value changed
    }
  }
  KOVA_FUZZ_CHECK(after.size() == before.size());  // no key appeared
  return 0;
}
