// Fuzz target: the replication server's key-value files and the database
// path of an engine's jdbc URL. The input is an engine's "*.properties" file,
// read the way the program reads it: by ListDossiers, from the "engines"
// folder of a service, and through TKeyValueFile for the keys the other files
// of the service give.
#include <string>

#include "FuzzSupport.h"
#include "env/KeyValueFile.h"
#include "env/UWMI.h"
#include "platform/CodePage.h"

namespace {

constexpr const char* kKeys[] = {
    "engine.name", "db.url", "http.port", "https.port", "jmx.http.port", "wrapper.java.additional.1", ""};

std::string WithoutBackslashes(std::string text) {
  std::erase(text, '\\');
  return text;
}

void CheckJdbcUrl(const std::string& url) {
  const std::string file = kova::JdbcUrlToDatabaseFile(url);
  if (file.empty()) return;
  const std::string plain = WithoutBackslashes(url);
  KOVA_FUZZ_CHECK(plain.rfind("jdbc:interbase://", 0) == 0);
  KOVA_FUZZ_CHECK(plain.size() > file.size() &&
                  plain.compare(plain.size() - file.size(), file.size(), file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kova::fuzz::InputFile file("service/engines/store.properties");
  const std::string_view bytes = kova::fuzz::AsText(data, size);
  file.Write(bytes);

  const kova::TKeyValueFile values(file.Path());
  for (const char* key : kKeys) {
    const auto value = values.Find(key);
    KOVA_FUZZ_CHECK(values.Value(key) == value.value_or(""));
    (void)values.Integer(key);
    if (value) CheckJdbcUrl(*value);
  }

  // Every line with "=" gives a key that is found (maybe on an earlier line).
  const kova::TKeyValueFile fromText = kova::TKeyValueFile::FromText(kova::DecodeTextFile(bytes));
  const std::string text = kova::DecodeTextFile(bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) KOVA_FUZZ_CHECK(fromText.Find(line.substr(0, eq)).has_value());
    CheckJdbcUrl(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }

  // The engine as discovery reads it.
  kova::TSYMDSInfos service;
  service.ServiceName = "kova-sync";
  service.Directory = file.Path().substr(0, file.Path().rfind("/engines/"));
  kova::SYMDSInfosList = {service};
  kova::ListDossiers();
  KOVA_FUZZ_CHECK(kova::DossierInfosList.size() == 1);
  const kova::TDossierInfos& dossier = kova::DossierInfosList.front();
  KOVA_FUZZ_CHECK(dossier.Nom == values.Value("engine.name"));
  KOVA_FUZZ_CHECK(dossier.DatabaseFile == kova::JdbcUrlToDatabaseFile(values.Value("db.url")));
  return 0;
}
