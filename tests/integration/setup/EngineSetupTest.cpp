// The replication engines' set-up against test databases on the real
// Firebird server: reading a dossier, writing the central and store engines,
// the grants, and the backup scheduler's entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "SetupHost.h"
#include "data/ReplicatedTables.h"
#include "data/ScriptExecution.h"
#include "data/SymDSSetup.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "runsafety/DatabaseOnline.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::FirebirdTestDb;
using test::ReadFile;
using test::RecordLine;
using test::TempDir;

// The database lines of an engine file, the same for both kinds of engine.
std::string DatabaseLines(const FirebirdTestDb& db) {
  // The colons are escaped as the properties format wants, but the path goes in as it stands. This
  // fits only paths with nothing to escape, so the accented-path test spells out its own expected
  // URL.
  return "db.driver=org.firebirdsql.jdbc.FBDriver\n"
         "db.url=jdbc\\:firebirdsql\\://localhost\\:3050/" +
         db.Path() + "\ndb.user=SYSDBA\ndb.password=" + SysdbaPassword() +
         "\ndb.validation.query=SELECT CAST(1 AS INTEGER) FROM RDB$DATABASE\n";
}

// The synchronisation URL of a database, read through the data layer.
std::string Scalar(const std::string& database) {
  // A data module of its own, so the value is read back apart from the fixture's. With no matching
  // row the result is an empty string, the same as for an empty column.
  TDataMod dm;
  auto connection = dm.getNewConnexion(SysdbaRef(database));
  auto query = dm.getNewQuery(*connection);
  query->SQL.Add("SELECT PRM_STRING FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 1");
  query->Open();
  return query->IsEmpty() ? std::string() : query->Fields(0).AsString();
}

// The host fields the engines read, restored afterwards.
class EngineSetupTest : public ::testing::Test {
 protected:
  // HostVGSE is global to the process, so the whole structure is copied before its fields change.
  // The "engines" folder has to exist before a test starts: one of them checks that it is still
  // empty, and fs::is_empty throws on a missing folder.
  void SetUp() override {
    saved_ = HostVGSE;
    HostVGSE.HostName = "srvlame";
    HostVGSE.PublicIP = "203.0.113.7";
    HostVGSE.KOVA_PORTS = 31000;
    fs::create_directories(symDir_ / "engines");
  }
  // gtest runs this after a failed assertion too. It puts back every field, including the
  // scheduler path that one test sets for itself.
  void TearDown() override { HostVGSE = saved_; }

  // A dossier as the writers receive it. `portOffset` is the distance from the base port 31000 set
  // in SetUp: 30 gives 31030, the port expected in the URLs, and the job schedules vary with it.
  TDossierInfos Dossier(const FirebirdTestDb& db, int portOffset) const {
    TDossierInfos d;
    d.Init();
    d.ServiceName = "KOVA_PARIS";
    d.HTTPPort = 31000 + portOffset;
    d.SymDir = symDir_.Path() + "/";  // a final delimiter, as discovered
    d.DatabaseFile = db.Path();
    // Mixed case on purpose: the engine name, the file names and the URLs are all expected in
    // lower case, "parisnord".
    d.Nom = "ParisNord";
    d.ExternalID = "mag01";
    d.RegistrationUrl = "http://srvlame:31030/sync/parisnord";
    return d;
  }

  TDataMod dataMod_;
  TempDir symDir_{"kovaengines"};
  TVGSE saved_;
};

// Reads the seeded dossier into a structure that already holds one store, so that both the single
// fields and the appending to ListBases show.
TEST_F(EngineSetupTest, OuvertureReadsTheDossier) {
  FirebirdTestDb db;
  TDossierInfos d;
  d.Init();
  d.DatabaseFile = db.Path();
  d.ListBases.push_back(TBase{"EARLIER", "earlier", "0", 99, "{G}"});
  Ouverture_IBFile(dataMod_, d);

  EXPECT_TRUE(d.Isok);
  EXPECT_EQ(d.Version, "17.2.0.12");
  EXPECT_EQ(d.RegistrationUrl, "http://srvrepli:31415/sync/kova_parisnord");
  EXPECT_EQ(d.BAS_IDENT, 0);
  // The thousands separator is a no-break space, C2 A0 in UTF-8. The literal is cut in two because
  // a hex escape takes every hex digit that follows it: in one piece, "\xA0000" would be read as a
  // single escape.
  EXPECT_EQ(d.GENERAL_ID,
            "5\xC2\xA0"
            "000");
  EXPECT_EQ(d.BAS_SENDER, "SERVEUR-LAME");
  EXPECT_EQ(d.BAS_GUID, "{6F1C2A34-1B7D-4E0A-9C51-0D3E2F4A5B60}");
  EXPECT_EQ(d.BAS_PLAGE, "[0M-1M]");
  EXPECT_EQ(d.Nom, "parisnord");
  EXPECT_NE(d.TablesExclues, "!!!ERREUR!!!");

  // Appended to: the earlier entry, then the six live stores.
  ASSERT_EQ(d.ListBases.size(), 7u);
  EXPECT_EQ(d.ListBases.front().BAS_SENDER, "EARLIER");
  // The stores are compared by sorted identifier, so the order in which the query returns them
  // does not matter. Index 0 is the earlier entry and is left out.
  std::vector<int> idents;
  for (size_t i = 1; i < d.ListBases.size(); ++i) idents.push_back(d.ListBases[i].BAS_IDENT);
  std::sort(idents.begin(), idents.end());
  EXPECT_EQ(idents, (std::vector<int>{1, 2, 4, 5, 9, 10}));
  auto mag01 =
      std::find_if(d.ListBases.begin(), d.ListBases.end(), [](const TBase& b) { return b.BAS_IDENT == 1; });
  EXPECT_EQ(mag01->BAS_SENDER, "MAG01");
  EXPECT_EQ(mag01->SYM_NODE, "mag01");
  EXPECT_EQ(mag01->BAS_CENTRALE, "0");
  EXPECT_EQ(mag01->BAS_GUID, "{A1000001-0000-4000-8000-000000000001}");
}

// Isok has three outcomes to tell apart: set when the central row is read, left alone when that
// row is not live, and cleared when the database cannot be opened.
TEST_F(EngineSetupTest, OuvertureWithoutCentralRowKeepsIsokAndErrorsClearIt) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, "UPDATE K SET K_ENABLED = 0 WHERE K_ID = 1001;");
  // Both starting values are needed: with one alone, a function that always set or always cleared
  // the flag could pass. The version and the six stores are still read without the central row.
  for (bool incoming : {true, false}) {
    TDossierInfos d;
    d.Init();
    d.DatabaseFile = db.Path();
    d.Isok = incoming;
    Ouverture_IBFile(dataMod_, d);
    EXPECT_EQ(d.Isok, incoming);
    EXPECT_EQ(d.Version, "17.2.0.12");
    EXPECT_EQ(d.ListBases.size(), 6u);
  }
  TDossierInfos missing;
  missing.Init();
  missing.Isok = true;
  missing.DatabaseFile = FirebirdTestDb::NewPath("absent");
  // A database that cannot be opened must not throw out of the call. The caller learns of it from
  // Isok alone, hence the true set beforehand.
  EXPECT_NO_THROW(Ouverture_IBFile(dataMod_, missing));
  EXPECT_FALSE(missing.Isok);
}

TEST_F(EngineSetupTest, CentralEngineFileAndRegistrationScript) {
  FirebirdTestDb db;
  const TDossierInfos d = Dossier(db, 30);
  ASSERT_TRUE(Installation_Master(dataMod_, d));

  const std::string script = symDir_.Path() + "/master-parisnord.sql";
  const std::string engine = symDir_.Path() + "/engines/parisnord.properties";
  // The file is compared whole, so the order of its lines counts as well. The external id comes
  // from the engine name ("parisnord-id"), not from the dossier's ExternalID, and registration.url
  // stays empty, unlike in a store's engine.
  EXPECT_EQ(ReadFile(engine),
            "external.id=parisnord-id\n"
            "engine.name=parisnord\n"
            "group.id=lame\n"
            "sync.url=http\\://srvlame\\:31030/sync/parisnord\n" +
                DatabaseLines(db) + "auto.config.registration.svr.sql.script=" + script +
                "\n"
                "registration.url=\n");
  struct stat st {};
  ASSERT_EQ(::stat(engine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the database password";

  // The URL stored in the database is the unescaped one.
  EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 1"),
            "http://srvlame:31030/sync/parisnord");

  const std::string text = ReadFile(script);
  EXPECT_EQ(text.find('%'), std::string::npos) << "every placeholder replaced";
  EXPECT_NE(text.find("'parisnord-id', 'lame', 'job.synctriggers.cron', '0 15 0 * * *'"), std::string::npos);
  EXPECT_NE(text.find("http://srvlame:31030/sync/parisnord"), std::string::npos);
  // The expected trigger lines are asked for again after the installation, from the same database.
  // They must be the ones the script was given, so the installation may not itself change which
  // triggers are missing.
  const auto triggers = ScriptTriggersManquants(dataMod_, db.Path());
  ASSERT_FALSE(triggers.empty());
  EXPECT_NE(text.find("\n\n" + triggers.front() + "\n"), std::string::npos)
      << "trigger lines after a line break";
  // The last trigger line and its line break end the script: the tail compared is the length of
  // that line plus one, so nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - triggers.back().size() - 1), triggers.back() + "\n");

  // The script sets a fresh replication configuration up on the server.
  FirebirdTestDb fresh(FirebirdTestDb::Content::kSchema);
  fresh.RunSql(text);
  EXPECT_EQ(fresh.QueryValue("SELECT CAST(PARAM_VALUE AS VARCHAR(40)) FROM SYM_PARAMETER "
                             "WHERE PARAM_KEY = 'job.purge.incoming.cron'"),
            "0 4 7-20/2 * * *");
  EXPECT_EQ(fresh.QueryValue(
                "SELECT COUNT(*) FROM SYM_ROUTER WHERE ROUTER_ID IN ('lame_vers_mags', 'mags_vers_lame')"),
            "2");
}

// A database in a folder with a blank and a file name with accented letters:
// the engine file holds the URL the Jaybird driver reads (escapes of the
// properties format, "\\uXXXX" for what is not ASCII), and the discovery
// finds the database in it again.
TEST_F(EngineSetupTest, EngineFileOfAnAccentedPathIsFoundByTheDiscovery) {
  FirebirdTestDb source;
  // The blank is in the folder name, the accents in the file name. The end of the name is borrowed
  // from the test's temporary folder, which keeps it apart from other runs.
  const std::string folder =
      FirebirdTestDb::Folder() + "/Mes Bases " + fs::path(symDir_.Path()).filename().string();
  // Folder and copy are opened to every account because the Firebird server, not this process,
  // opens the database file.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  const std::string path = folder + "/Dépôt Été.fdb";
  fs::copy_file(source.Path(), path);
  ::chmod(path.c_str(), 0666);
  // A destructor does the cleaning because a failed ASSERT returns from the test at once. The
  // database file goes first, then its folder, and the error_code form of remove_all reports a
  // failure without throwing.
  struct Cleanup {
    std::string folder, path;
    ~Cleanup() {
      FirebirdTestDb::RemoveDatabaseFile(path);
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder, path};

  TDossierInfos d = Dossier(source, 30);
  d.DatabaseFile = path;
  ASSERT_TRUE(Installation_Master(dataMod_, d));
  // Both the shared data module and the fixture's own are told to let go of this path before gfix
  // shuts the database down.
  DataMod().FreeInfFDManager(SysdbaRef(path));
  dataMod_.FreeInfFDManager(SysdbaRef(path));
  const std::string engine = ReadFile(symDir_.Path() + "/engines/parisnord.properties");
  // The accented letters become their code points: é is 00E9, ô is 00F4 and É is 00C9. The blanks
  // stay as they are, and the closing line break shows that nothing follows the file name.
  std::string expectedUrl =
      "db.url=jdbc\\:firebirdsql\\://localhost\\:3050/" + folder + "/D\\u00E9p\\u00F4t \\u00C9t\\u00E9.fdb\n";
  EXPECT_NE(engine.find(expectedUrl), std::string::npos) << engine;
  // The URL was stored in the database through the accented path, which the
  // service manager reaches too (once shut down, the database is brought
  // back online).
  EXPECT_EQ(Scalar(path), "http://srvlame:31030/sync/parisnord");
  std::string output;
  ASSERT_EQ(test::RunProgram({"gfix", "-shut", "full", "-force", "0", "localhost/3050:" + path}, &output,
                             {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword(), "LC_ALL=C.UTF-8"}),
            0)
      << output;
  EXPECT_TRUE(RestartDataBase(path));
  // A database in full shutdown refuses attachments, so reading the URL again proves that it
  // really is online, beyond what RestartDataBase returned.
  EXPECT_EQ(Scalar(path), "http://srvlame:31030/sync/parisnord");

  // The discovery works from global lists: it goes through the services in SYMDSInfosList and
  // fills DossierInfosList. One service pointing at this test's folder must therefore give exactly
  // one dossier.
  TSYMDSInfos service;
  service.ServiceName = "KOVA_PARIS";
  service.Directory = symDir_.Path();
  SYMDSInfosList = {service};
  ListDossiers();
  ASSERT_EQ(DossierInfosList.size(), 1u);
  EXPECT_EQ(DossierInfosList[0].DatabaseFile, path);
  EXPECT_EQ(DossierInfosList[0].Nom, "parisnord");
  // Emptied so that a later test in the same process does not start with this service and dossier.
  SYMDSInfosList.clear();
  DossierInfosList.clear();
}

TEST_F(EngineSetupTest, JobSchedulesFollowThePort) {
  // The expected times fit whole divisions of the offset. For 595, 595/10 gives minute 59 for the
  // outgoing purge; the incoming one is a minute later, 60, which wraps to 0 with the hours
  // unchanged; 595/2 gives 297 minutes, or 4:57, for the triggers. For 30 the same sums give 3, 4
  // and 0:15.
  struct Case {
    int offset;
    const char* outgoing;
    const char* incoming;
    const char* syncTriggers;
  } cases[] = {{30, "0 3 7-20/2 * * *", "0 4 7-20/2 * * *", "0 15 0 * * *"},
               {595, "0 59 7-20/2 * * *", "0 0 7-20/2 * * *", "0 57 4 * * *"}};
  FirebirdTestDb db;
  for (const auto& c : cases) {
    // The script's name does not depend on the port, so each pass has to replace the file of the
    // one before for its own schedules to be found.
    ASSERT_TRUE(Installation_Master(dataMod_, Dossier(db, c.offset)));
    const std::string text = ReadFile(symDir_.Path() + "/master-parisnord.sql");
    for (auto [key, cron] :
         {std::pair{"job.purge.outgoing.cron", c.outgoing}, std::pair{"job.purge.incoming.cron", c.incoming},
          std::pair{"job.synctriggers.cron", c.syncTriggers}})
      EXPECT_NE(text.find(std::string("'") + key + "', '" + cron + "'"), std::string::npos)
          << c.offset << " " << key;
  }
}

TEST_F(EngineSetupTest, NameWithABlankIsRefusedByBothWriters) {
  FirebirdTestDb db;
  TDossierInfos d = Dossier(db, 30);
  d.Nom = "Paris Nord";
  EXPECT_FALSE(Installation_Master(dataMod_, d));
  EXPECT_FALSE(Installation_BASE(dataMod_, d));
  // The refusal has to come before any writing: no engine file, and the URL in the database is
  // still the seeded one.
  EXPECT_TRUE(fs::is_empty(symDir_ / "engines"));
  EXPECT_FALSE(FileExists(symDir_ / "master-v15.sql"));
  EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 1"),
            "http://srvrepli:31415/sync/kova_parisnord");
}

TEST_F(EngineSetupTest, StoreEngineRestartsTheServiceAroundTheGrants) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (the elevated launch would go through sudo)";
  test::SetupHost host;
  // The unit's User= line decides who must own the engine file, since the service has to read a
  // file of mode 0600.
  test::WriteFile(host.UnitDir() + "/KOVA_PARIS.service", "[Service]\nUser=nobody\nExecStart=/bin/true\n");
  FirebirdTestDb db;
  const TDossierInfos d = Dossier(db, 30);
  ASSERT_TRUE(Installation_BASE(dataMod_, d));

  const std::string engine = symDir_.Path() + "/engines/mags-mag01.properties";
  // Here sync.url carries this machine's own name, not HostVGSE.HostName, and registration.url is
  // the dossier's RegistrationUrl with its colons escaped. The engine name joins the group and the
  // ExternalID: "mags-mag01".
  EXPECT_EQ(ReadFile(engine),
            "external.id=mag01\n"
            "engine.name=mags-mag01\n"
            "group.id=mags\n"
            "sync.url=http\\://" +
                GetLocalComputerName() + "\\:31030/sync/mags-mag01\n" + DatabaseLines(db) +
                "registration.url=http\\://srvlame\\:31030/sync/parisnord\n"
                "auto.config.registration.svr.sql.script=" +
                symDir_.Path() + "/grants.sql\n");
  struct stat st {};
  ASSERT_EQ(::stat(engine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 65534u) << "owned by the service's user (nobody)";

  // The record is compared in order, with nothing more allowed: one stop, then enable, then start.
  std::vector<RecordLine> expected = {{"systemctl", "stop", "KOVA_PARIS"},
                                      {"systemctl", "enable", "KOVA_PARIS"},
                                      {"systemctl", "start", "KOVA_PARIS"}};
  EXPECT_EQ(host.Record(), expected);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'TALVERO' "
                          "AND RDB$RELATION_NAME = 'SYM_NODE' AND RDB$PRIVILEGE = 'S'"),
            "1");
}

TEST_F(EngineSetupTest, GrantsQuoteTheTableNames) {
  // Without quotes Firebird folds a name to upper case and ends it at the blank, so this table can
  // only be granted by its quoted name.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchema, "CREATE TABLE \"SYM_odd name\" (ID INTEGER);");
  EXPECT_TRUE(Grant_SYMTABLE_TO_TALVERO(dataMod_, db.Path()));
  for (const char* table : {"SYM_odd name", "SYM_DATA", "SYM_TRIGGER_ROUTER"})
    EXPECT_EQ(db.QueryValue(std::string("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'TALVERO' "
                                        "AND RDB$PRIVILEGE = 'U' AND RDB$RELATION_NAME = '") +
                            table + "'"),
              "1")
        << table;
  // A table outside the SYM_ ones gets no privilege at all.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'TALVERO' "
                          "AND RDB$RELATION_NAME = 'GENBASES'"),
            "0");
  EXPECT_FALSE(Grant_SYMTABLE_TO_TALVERO(dataMod_, FirebirdTestDb::NewPath("absent")));
}

TEST_F(EngineSetupTest, BackupSchedulerEntry) {
  TempDir dir("kovabackup");
  TDossierInfos d;
  d.Init();
  d.ServiceName = "KOVA_PARIS";
  d.DatabaseFile = "/srv/bases/PARIS.IB";
  HostVGSE.KOVA_BackupLame_Ini = dir / "backup.ini";
  EXPECT_FALSE(AjouteDossierBackupLame(dataMod_, d)) << "no scheduler file";
  EXPECT_FALSE(FileExists(dir / "backup.ini"));

  test::WriteFile(dir / "backup.ini", "[LYON]\r\nKOVASERVICE=KOVA_LYON\r\n");
  ASSERT_TRUE(AjouteDossierBackupLame(dataMod_, d));
  // Only the case of the service name changes. The second call must update the section already
  // there, so KOVASERVICE ends as "kova_paris" and no third section appears.
  d.ServiceName = "kova_paris";
  ASSERT_TRUE(AjouteDossierBackupLame(dataMod_, d));

  IniFile ini(dir / "backup.ini");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"LYON", "PARIS"}));  // section names ignore case
  // The keys are compared in file order, which also shows that the second call rewrote them
  // without adding any twice.
  EXPECT_EQ(ini.ReadSection("PARIS"), (std::vector<std::string>{"KOVASERVICE", "IBFILE", "INSTALL", "LAST",
                                                                "LASTOK", "TIME", "LASTRESULT"}));
  EXPECT_EQ(ini.ReadString("paris", "KOVASERVICE", ""), "kova_paris");
  EXPECT_EQ(ini.ReadString("PARIS", "IBFILE", ""), "/srv/bases/PARIS.IB");
  EXPECT_EQ(ini.ReadString("PARIS", "TIME", ""), "1800");
  EXPECT_EQ(ini.ReadString("PARIS", "LASTRESULT", ""), "0");
  // The stamps come from the clock, so only their shape is checked: two digits, two digits and
  // four for the date, then the time to the second.
  const std::regex stamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
  for (const char* key : {"INSTALL", "LAST", "LASTOK"})
    EXPECT_TRUE(std::regex_match(ini.ReadString("PARIS", key, ""), stamp)) << key;
}

}  // namespace
}  // namespace kova
