// Fuzz target: the replication server's key-value files and the database
// path of an engine's jdbc URL. The input becomes the three files of a
// service the discovery reads (conf/symmetric-server.properties, conf/
// sym_service.conf and an engine's engines/*.properties), read through
// ListSymDSServices and ListDossiers as at program start, and through
// KeyValueFile directly for the keys the program asks for.
#include <cstdlib>
#include <filesystem>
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
  // "\uXXXX" escapes stand for characters: only URLs without them are
  // checked against their text.
  if (file.empty() || url.find("\\u") != std::string::npos) return;
  const std::string plain = WithoutBackslashes(url);
  KOVA_FUZZ_CHECK(plain.rfind("jdbc:interbase://", 0) == 0 || plain.rfind("jdbc:firebirdsql://", 0) == 0);
  KOVA_FUZZ_CHECK(plain.size() > file.size() &&
                  plain.compare(plain.size() - file.size(), file.size(), file) == 0);
}

// The installation the discovery walks: a unit folder with one replication
// service whose configuration folder and engine file receive the input.
struct Installation {
  kova::fuzz::InputFile engine{"service/engines/store.properties"};
  std::string service = engine.Folder() + "/service";
  std::string serverProperties = service + "/conf/symmetric-server.properties";
  std::string serviceConf = service + "/conf/sym_service.conf";

  Installation() {
    std::filesystem::create_directories(service + "/conf");
    std::filesystem::create_directories(engine.Folder() + "/units");
    kova::fuzz::WriteBytes(engine.Folder() + "/units/kova-sync.service",
                           "[Unit]\nDescription=Database Synchronization\n[Service]\nExecStart=\"" + service +
                               "/bin/sym_service\" init \"" + serviceConf + "\"\n");
    ::setenv("KOVASPLIT_UNITPATH", (engine.Folder() + "/units").c_str(), 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Installation installation;
  const std::string_view bytes = kova::fuzz::AsText(data, size);
  installation.engine.Write(bytes);
  kova::fuzz::WriteBytes(installation.serverProperties, bytes);
  kova::fuzz::WriteBytes(installation.serviceConf, bytes);

  const kova::KeyValueFile values(installation.engine.Path());
  for (const char* key : kKeys) {
    const auto value = values.Find(key);
    KOVA_FUZZ_CHECK(values.Value(key) == value.value_or(""));
    (void)values.Integer(key);
    if (value) CheckJdbcUrl(*value);
  }

  // Every line with "=" gives a key that is found (maybe on an earlier line).
  const std::string text = kova::DecodeTextFile(bytes);
  const kova::KeyValueFile fromText = kova::KeyValueFile::FromText(text);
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

  // The service and its engine, as the discovery reads them.
  kova::ListSymDSServices();
  KOVA_FUZZ_CHECK(kova::SYMDSInfosList.size() == 1);
  const kova::TSYMDSInfos& service = kova::SYMDSInfosList.front();
  KOVA_FUZZ_CHECK(service.Directory == installation.service);
  KOVA_FUZZ_CHECK(service.http == values.Integer("http.port"));
  KOVA_FUZZ_CHECK(service.jmxagent >= -9999 && service.jmxagent <= 99999);  // five characters at most
  kova::ListDossiers();
  KOVA_FUZZ_CHECK(kova::DossierInfosList.size() == 1);
  const kova::TDossierInfos& dossier = kova::DossierInfosList.front();
  KOVA_FUZZ_CHECK(dossier.Nom == values.Value("engine.name"));
  KOVA_FUZZ_CHECK(dossier.DatabaseFile == kova::JdbcUrlToDatabaseFile(values.Value("db.url")));
  return 0;
}
