// Fuzz target: the logger's storage file of undelivered entries, as loadItems
// reads it at the first opening. The input is the file's bytes; a header
// record is put in front of most inputs so that the records behind it are
// read. Every entry loaded is then formatted as the log file line and as the
// JSON sent to the monitoring server, and the waiting ones are stored and
// loaded again.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "log/uLog.h"

namespace {

// The header record the logger writes first (app "LOGFILE", key "VERSION",
// val "4").
std::string HeaderRecord() {
  kova::TLogItem header = kova::EmptyLogItem();
  header.app.Assign("LOGFILE");
  header.key.Assign("VERSION");
  header.val.Assign("4");
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

void CheckJson(const std::string& json) {
  KOVA_FUZZ_CHECK(!json.empty() && json.front() == '{' && json.back() == '}');
  for (unsigned char c : json) KOVA_FUZZ_CHECK(c >= 0x20 && c < 0x80);  // ASCII, controls escaped
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kova::fuzz::InputFile file("kovasplit.log.tmp");
  static kova::TLog* log = [] {
    auto* made = new kova::TLog();  // lives as long as the process
    kova::LogTimings timings;
    timings.runThread = false;
    made->SetTimings(timings);
    made->SetMaxLogItems(64);
    return made;
  }();
  log->SetStorageFileName(file.Path());

  // An input starting with 0xFF is the whole file; any other gets the header.
  const std::string_view bytes = kova::fuzz::AsText(data, size);
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xFF)
    file.Write(bytes.substr(1));
  else
    file.Write(HeaderRecord() + std::string(bytes));

  log->clearLogItems();
  log->clearSendItems();
  log->loadItems();
  const auto logItems = log->LogItems();
  const auto sendItems = log->SendItems();
  KOVA_FUZZ_CHECK(logItems.size() <= 64 && sendItems.size() <= 64);
  KOVA_FUZZ_CHECK(logItems.size() + sendItems.size() <= 2 * (size / sizeof(kova::TLogItem) + 1));
  for (const auto& copy : logItems) {
    KOVA_FUZZ_CHECK(copy.item.store == 1);
    (void)kova::TLog::FormatLogItem(copy.item, 0xFFFF, copy.data);
    (void)kova::TLog::FormatLogItem(copy.item, kova::kRunLogElements, copy.data);
  }
  for (const auto& copy : sendItems) {
    KOVA_FUZZ_CHECK(copy.item.send == kova::sendWait);
    CheckJson(kova::TLog::ItemToJSON(copy.item));
  }

  // What is stored again loads again unchanged: the waiting entries are
  // never lost by a restart.
  log->StoreItems();
  log->clearLogItems();
  log->clearSendItems();
  log->loadItems();
  const auto reloaded = log->SendItems();
  KOVA_FUZZ_CHECK(reloaded.size() == sendItems.size());
  for (size_t i = 0; i < reloaded.size(); ++i)
    KOVA_FUZZ_CHECK(std::memcmp(&reloaded[i].item, &sendItems[i].item, sizeof(kova::TLogItem)) == 0);
  log->clearLogItems();
  log->clearSendItems();
  return 0;
}
