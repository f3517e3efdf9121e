// Fuzz target: the range file ("recupbase.ini") as the generator reseeding
// reads it. The input gives, in order, the store number, the store range,
// the database's answers to the scan statements, then the file's bytes. Every
// section is run through TraiteGenerateur against a query that answers from
// the input; the table entries, suffix lists and store range also go through
// their parsers directly.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "split/TraiteGenerateur.h"

namespace {

// Answers each statement with the next of a few texts from the input; an
// answer "!" is a refused statement, "~" no row.
class InputQuery final : public kova::IScanQuery {
 public:
  explicit InputQuery(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::optional<std::string> FirstValue(const std::string& sql) override {
    KOVA_FUZZ_CHECK(!sql.empty());
    ++sent_;
    if (answers_.empty()) return std::nullopt;
    const std::string& answer = answers_[sent_ % answers_.size()];
    if (answer == "!") throw kova::Error("Scan", "", "refused");
    if (answer == "~") return std::nullopt;
    return answer;
  }
  size_t Sent() const { return sent_; }

 private:
  std::vector<std::string> answers_;
  size_t sent_ = 0;
};

void CheckTableEntry(const std::string& entry) {
  const kova::TableEntry e = kova::SplitTableEntry(entry);
  const size_t semicolons = std::count(entry.begin(), entry.end(), ';');
  if (semicolons == 0) {
    KOVA_FUZZ_CHECK(e.T.empty() && e.F == entry && e.X.empty());
  } else {
    KOVA_FUZZ_CHECK(e.T.find(';') == std::string::npos && e.F.find(';') == std::string::npos);
    const std::string joined = e.T + ";" + e.F + (semicolons >= 2 ? ";" + e.X : "");
    KOVA_FUZZ_CHECK(joined == entry);
  }
  if (kova::IsPlainIdentifier(e.F)) KOVA_FUZZ_CHECK(e.F.find_first_of(" ;'\"()-") == std::string::npos);
}

void CheckNumbers(const std::string& text) {
  if (auto n = kova::ParseInt32(text)) (void)*n;
  if (auto n = kova::Rule4Number(text)) (void)*n;
  for (const std::string& suffix : kova::ParseSuffixList(text)) KOVA_FUZZ_CHECK(suffix.size() <= text.size());
}

void CheckRange(const std::string& range) {
  int32_t low = -1, high = -1;
  try {
    kova::ParseRange(range, low, high);
    KOVA_FUZZ_CHECK(low >= 0 && high >= 0);
  } catch (const kova::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kova::fuzz::InputFile file("fuzz.ini");
  FuzzedDataProvider input(data, size);
  const int32_t store = input.ConsumeIntegralInRange<int32_t>(-1, 99999);
  const std::string range = input.ConsumeRandomLengthString(40);
  std::vector<std::string> answers(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (std::string& answer : answers) answer = input.ConsumeRandomLengthString(24);
  file.Write(input.ConsumeRemainingBytesAsString());

  CheckRange(range);
  const kova::IniFile ini(file.Path());
  InputQuery query(std::move(answers));
  for (const std::string& generator : ini.ReadSections()) {
    for (const std::string& key : ini.ReadSection(generator)) {
      const std::string value = ini.ReadString(generator, key, "");
      CheckTableEntry(value);
      CheckNumbers(value);
    }
    const int def = ini.ReadInteger(generator, "Def", 0);
    const int min = ini.ReadInteger(generator, "Min", 0);
    const size_t sentBefore = query.Sent();
    int32_t value = 0;
    try {
      value = kova::TraiteGenerateur(query, store, range, generator, ini);
    } catch (const kova::Error&) {
      KOVA_FUZZ_CHECK(def == 1);  // only the store range of rule 1 may fail
      continue;
    }
    // At most two scans (rule 2) per table entry of the section.
    KOVA_FUZZ_CHECK(query.Sent() - sentBefore <= 2 * ini.ReadSection(generator).size());
    if (def == 7) KOVA_FUZZ_CHECK(value == kova::kGenLeaveUnchanged);
    if (def == 6) KOVA_FUZZ_CHECK(value == 0);
    if (value >= 0 && def != 6) KOVA_FUZZ_CHECK(value >= min || min < 1);
    KOVA_FUZZ_CHECK(value >= 0 || value == kova::kGenLeaveUnchanged || value == kova::kGenNotHandled);
  }
  return 0;
}
