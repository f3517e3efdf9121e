// Fuzz target: the extract files of the mini split ("K.csv", "GENPARAM.csv")
// as their replay reads them: ANSI bytes, one record of quoted values. A
// record read is written again the way the mini split writes it and must read
// back the same; every value also goes through the date conversion of DATE
// columns.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "data/MiniSplitRecord.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "split/MiniSplitCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string contents = kova::AnsiToUtf8(kova::fuzz::AsText(data, size));
  std::optional<std::vector<std::string>> values;
  try {
    values = kova::ParseMiniSplitRecord(contents);
  } catch (const kova::Error&) {
    return 0;  // a refused file is reported by the replay
  }
  if (!values) {
    KOVA_FUZZ_CHECK(contents.empty());
    return 0;
  }
  KOVA_FUZZ_CHECK(!values->empty());

  std::string line;
  for (const std::string& value : *values) {
    if (!line.empty()) line += ',';
    line += kova::QuoteMiniSplitValue(value);
    const std::string iso = kova::DayFirstDateToIso(value);
    if (iso != value) KOVA_FUZZ_CHECK(iso.size() >= 10 && iso[iso.size() - 3] == '-');
  }
  if (line.empty()) line = "''";  // never happens: a record holds a value
  const auto again = kova::ParseMiniSplitRecord(line + "\r\n");
  KOVA_FUZZ_CHECK(again.has_value() && *again == *values);
  return 0;
}
