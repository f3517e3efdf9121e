/*
 * Checks the helpers that tie the program to its host: node ids made from sender names, settings
 * with environment overrides, file sizes, temporary names, machine facts, and the resetting of
 * host and dossier records. Several of these read process-wide state, namely environment
 * variables, the settings file name and the global service list. Scoped objects or an explicit
 * clear undo each change, so the tests do not depend on their order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace kova;
using kova::test::FileExists;
using kova::test::TempDir;
using kova::test::WriteFile;

namespace {

// Braces around upper-case hexadecimal digits in groups of 8-4-4-4-12; lower-case output would not
// match.
const std::regex kGuid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");

// Points the program's settings file at a test file for one test.
class ScopedIni {
 public:
  // The destructor sets a fixed name, not the one in force before, so two of these objects must
  // not overlap in time.
  explicit ScopedIni(const std::string& path) { SetProgramIniFileNameForTesting(path); }
  ~ScopedIni() { SetProgramIniFileNameForTesting(""); }
};

}  // namespace

// Words are shortened first and the result is then cut to 30 characters: SERVEUR, 26 letters and
// SYNC shrink from 39 to exactly 30 and lose nothing. Only the first occurrence of a word is
// replaced, so SERVEUR-SERVEUR gives s-serveur. With a SEC ending, the server word is taken out
// and sec put in front: lyon-serveur-sec becomes lyon--sec, then seclyon--sec. Accented capitals
// keep their case, and the cut counts characters, not bytes: the last case keeps 30 characters in
// 33 bytes.
TEST(HostUtilitiesTest, SenderToNodeId) {
  struct Case {
    const char* sender;
    const char* node;
  } cases[] = {
      {"MAGASIN-PORTABLE-SYNC", "magasin-p-s"},
      {"SERVEUR-LYON", "s-lyon"},
      {"lyon-serveur-sec", "seclyon--sec"},
      {"SERVEUR-PORTABLE-SEC", "sec-p-sec"},
      {"SERVEUR-SERVEUR", "s-serveur"},
      {"MAG01", "mag01"},
      {"", ""},
      {"ABCDEFGHIJ-KLMNOPQRST-UVWXYZ-0123456789", "abcdefghij-klmnopqrst-uvwxyz-0"},
      {"SERVEUR-ABCDEFGHIJKLMNOPQRSTUVWXYZ-SYNC", "s-abcdefghijklmnopqrstuvwxyz-s"},
      {"magasin-sync-sync", "magasin-s-sync"},
      {"ÉPINAL-SERVEUR-ÉTÉ-ABCDEFGHIJKLMNOPQR", "Épinal-s-ÉtÉ-abcdefghijklmnopq"},
  };
  for (const auto& c : cases) EXPECT_EQ(SenderToNodeId(c.sender), c.node) << c.sender;
}

TEST(HostUtilitiesTest, ReadAppIniGivesValuesOrDefaults) {
  TempDir dir;
  WriteFile(dir / "kovasplit.ini", "[FTP]\r\nUSERNAME=kova\r\nPort=21\r\nBad=abc\r\nHex=0x1F\r\n");
  {
    // The inner block ends this object before the next one is made; otherwise its destructor would
    // undo the later setting.
    ScopedIni ini(dir / "kovasplit.ini");
    EXPECT_EQ(ReadAppIniString("ftp", "username"), "kova");
    EXPECT_EQ(ReadAppIniInteger("FTP", "Port"), 21);
    EXPECT_EQ(ReadAppIniInteger("FTP", "Bad"), 0);
    // Hexadecimal is accepted here, 0x1F being 31, whereas KeyValueFile's Integer gives 0 for the
    // same text.
    EXPECT_EQ(ReadAppIniInteger("FTP", "Hex"), 31);
    EXPECT_EQ(ReadAppIniInteger("FTP", "Missing"), 0);
    EXPECT_EQ(ReadAppIniString("Nowhere", "USERNAME"), "");
  }
  // A file that does not exist is no error: each read falls back to its default.
  ScopedIni missing(dir / "none.ini");
  EXPECT_EQ(ReadAppIniString("FTP", "USERNAME"), "");
  EXPECT_EQ(ReadAppIniInteger("FTP", "Port"), 0);
}

// The FTP settings follow the rule of every setting: KOVASPLIT_<KEY> in the
// environment wins over the file (so the FTP password need not be written
// in the file).
TEST(HostUtilitiesTest, ReadAppIniTakesTheEnvironmentOverride) {
  TempDir dir;
  WriteFile(dir / "kovasplit.ini", "[FTP]\r\nPASSWORD=in-the-file\r\nPort=21\r\n");
  ScopedIni ini(dir / "kovasplit.ini");
  // The variable name is built from the key alone, in upper case and without the section, so equal
  // keys in two sections would share one override.
  test::ScopedEnv password("KOVASPLIT_PASSWORD", "from-the-environment");
  test::ScopedEnv port("KOVASPLIT_PORT", "2121");
  test::ScopedEnv host("KOVASPLIT_HOST", "");
  EXPECT_EQ(ReadAppIniString("FTP", "PASSWORD"), "from-the-environment");
  EXPECT_EQ(ReadAppIniInteger("FTP", "Port"), 2121);
  EXPECT_EQ(ReadAppIniString("FTP", "HOST"), "");
  // An override that is no number gives 0; the 21 in the file is not used as a fallback.
  port.Set("not a number");
  EXPECT_EQ(ReadAppIniInteger("FTP", "Port"), 0);
  // After this the file's values show again, provided the process was not itself started with
  // these variables set.
  password.Restore();
  port.Restore();
  host.Restore();
  EXPECT_EQ(ReadAppIniString("FTP", "PASSWORD"), "in-the-file");
  EXPECT_EQ(ReadAppIniInteger("FTP", "Port"), 21);
}

TEST(HostUtilitiesTest, FileSizeAbove32BitsAndFailures) {
  TempDir dir;
  // 5,368,709,120 bytes, above the 32-bit limit of 4,294,967,296; a size cut to 32 bits would come
  // out as 1 GiB plus 7. The 64-bit operand keeps the shift itself from overflowing.
  const int64_t fiveGiB = int64_t{5} << 30;
  {
    kova::FileDescriptor fd(::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::ftruncate(fd.Get(), fiveGiB + 7), 0);  // sparse: no disk used
  }
  EXPECT_EQ(GetFileSize64(dir / "big"), fiveGiB + 7);
  EXPECT_EQ(GetFileSize64(dir / "missing"), -1);
  EXPECT_EQ(GetFileSize64(""), -1);
  // A folder counts as existing with size 0, so -1 is kept for paths that cannot be measured.
  EXPECT_EQ(GetFileSize64(dir.Path()), 0);
}

TEST(HostUtilitiesTest, TempDirEndsWithSlash) {
  test::ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  tmpdir.Set("/var/tmp/");
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  // Removes the variable altogether, which leads to the /tmp/ default.
  tmpdir.Set(std::nullopt);
  EXPECT_EQ(GetTempDir(), "/tmp/");
}

TEST(HostUtilitiesTest, UniqueFileNamesAndGuids) {
  TempDir dir;
  std::string folder = dir.Path() + "/";
  // The folder, prefix, GUID and suffix are simply joined, so the folder must already end with a
  // slash.
  std::string a = GetUniqueFileName(folder, "", ".tmp");
  std::string b = GetUniqueFileName(folder, "", ".tmp");
  EXPECT_NE(a, b);
  for (const auto& name : {a, b}) {
    EXPECT_EQ(name.rfind(folder, 0), 0u);
    // 36 characters are the GUID's 32 digits and 4 hyphens.
    EXPECT_TRUE(std::regex_match(name.substr(folder.size()), std::regex(R"(\{[0-9A-F-]{36}\}\.tmp)")))
        << name;
    // Only a name is produced; creating the file is left to the caller.
    EXPECT_FALSE(FileExists(name));
  }
  EXPECT_EQ(GetUniqueFileName(folder, "pre_", ".x").rfind(folder + "pre_{", 0), 0u);
  std::string guid = NewGuidString();
  EXPECT_TRUE(std::regex_match(guid, kGuid)) << guid;
  EXPECT_NE(guid, NewGuidString());
}

TEST(HostUtilitiesTest, ComputerNameAndOperatingSystem) {
  std::string host = GetLocalComputerName();
  EXPECT_FALSE(host.empty());
  // The name stops before the first dot, so a fully qualified host name is reduced to its first
  // label.
  EXPECT_EQ(host.find('.'), std::string::npos);
  TOSInfos os;
  GetOSInfos(os);
  EXPECT_EQ(os.CSName, host);
  EXPECT_FALSE(os.Caption.empty());
  EXPECT_FALSE(os.BuildNumber.empty());
  EXPECT_TRUE(os.OSArchitecture.empty());
  // The CIM form: 14 digits of date and time, six of fraction, then a signed three-digit UTC
  // offset in minutes.
  const std::regex cim(R"(\d{14}\.\d{6}[+-]\d{3})");
  EXPECT_TRUE(std::regex_match(os.LocalDateTime, cim)) << os.LocalDateTime;
  EXPECT_TRUE(std::regex_match(os.LastBootUptime, cim)) << os.LastBootUptime;
  // Comparing text orders the times because the fields have fixed widths and run from year to
  // fraction; it assumes both carry the same offset.
  EXPECT_LT(os.LastBootUptime, os.LocalDateTime);
  EXPECT_GT(std::stoll(os.FreePhysicalMemory), 0);
  InitOSInfos(os);
  EXPECT_TRUE(os.Caption.empty());
}

TEST(HostUtilitiesTest, HostAndDossierRecords) {
  TVGSE host;
  host.PublicIP = "203.0.113.9";
  host.HostName = "old";
  host.KOVA_BackupLame_Ini = "/etc/backup.ini";
  // Init refills the paths, port and system facts and clears HostName, but leaves the public
  // address and the backup file alone.
  host.Init();
  EXPECT_EQ(host.ExePath, ExecutableFolder());
  EXPECT_EQ(host.ExePath.back(), '/');
  EXPECT_EQ(host.KOVA_PATHBASES, host.ExePath);
  EXPECT_EQ(host.KOVA_PORTS, 30000);
  EXPECT_EQ(host.HostName, "");
  EXPECT_EQ(host.PublicIP, "203.0.113.9");
  EXPECT_EQ(host.KOVA_BackupLame_Ini, "/etc/backup.ini");
  EXPECT_FALSE(host.OSInfos.Caption.empty());

  TDossierInfos fresh;
  EXPECT_EQ(fresh.BAS_IDENT, 0);
  TDossierInfos dossier;
  dossier.ServiceName = "sym";
  dossier.BAS_PLAGE = "1-100";
  dossier.GENERAL_ID = "1 234";
  dossier.Isok = true;
  dossier.ListBases.push_back({});
  // The plage and GENERAL_ID survive Init, so a reused record carries them over. BAS_IDENT becomes
  // -1, which differs from the 0 of a newly built record.
  dossier.Init();
  EXPECT_EQ(dossier.ServiceName, "");
  EXPECT_EQ(dossier.BAS_IDENT, -1);
  EXPECT_FALSE(dossier.Isok);
  EXPECT_TRUE(dossier.ListBases.empty());
  EXPECT_EQ(dossier.BAS_PLAGE, "1-100");
  EXPECT_EQ(dossier.GENERAL_ID, "1 234");

  auto service = [](const char* name, const char* directory, int http) {
    TSYMDSInfos infos;
    infos.ServiceName = name;
    infos.Directory = directory;
    infos.http = http;
    return infos;
  };
  // Two entries named b show that the last match wins: /opt/b2 with port 3.
  SYMDSInfosList = {service("a", "/opt/a", 1), service("b", "/opt/b1", 2), service("b", "/opt/b2", 3)};
  dossier.ServiceName = "b";
  dossier.SetSymDir();
  EXPECT_EQ(dossier.SymDir, "/opt/b2");
  EXPECT_EQ(dossier.HTTPPort, 3);
  dossier.ServiceName = "c";
  dossier.SetSymDir();
  // An unknown service leaves the earlier folder in place, so a stale value is not a sign of
  // success.
  EXPECT_EQ(dossier.SymDir, "/opt/b2");
  // The list is global, and a plain TEST has no fixture to clear it.
  SYMDSInfosList.clear();

  TInfosOdrimKOVA odrim;
  odrim.BAS_ID = 3;
  odrim.DatePassage = 2.5;
  odrim.Dossier = "d";
  odrim.Init();
  EXPECT_EQ(odrim.BAS_ID, 0);
  EXPECT_EQ(odrim.DatePassage, 0);
  EXPECT_EQ(odrim.Dossier, "");
}
