/*
 * Builds systemd unit files and configuration trees in a temporary folder, runs ListSymDSServices
 * and ListDossiers on them, and checks the two global lists these calls fill. The fixture points
 * the unit search path at the folder's units directory, so a test decides which services exist.
 * Where dossiers matter, the services are listed first; a dossier's SetSymDir later looks its
 * service up in that list. Both lists outlive a test, so the fixture clears them at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "env/UWMI.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "support/SymdsStandIn.h"
#include "support/TestSupport.h"

using namespace kova;
using kova::test::MakeSymdsStandIn;
using kova::test::ScopedUnitPath;
using kova::test::SymdsStandInOptions;
using kova::test::TempDir;
using kova::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// The folder exists only while systemd is the running init; is_directory gives false, not an
// exception, when the path is missing.
bool SystemdRuns() { return fs::is_directory("/run/systemd/system"); }

// A replication service written by hand: the unit and its two configuration files.
void WriteService(const TempDir& dir, const std::string& name, const std::string& execStart,
                  const std::string& description = "Database Synchronization") {
  // An existing folder is no error here, so units can be added next to those MakeSymdsStandIn
  // wrote, and a unit of the same name is rewritten in place.
  fs::create_directories(dir / "units");
  WriteFile(dir / ("units/" + name + ".service"),
            "[Unit]\nDescription=" + description + "\n[Service]\nExecStart=" + execStart + "\n");
}

// The server text supplies the HTTP ports and the wrapper text the JMX agent port, so a test can
// vary one and leave the other empty.
void WriteConf(const std::string& confDir, const std::string& server, const std::string& wrapper) {
  fs::create_directories(confDir);
  WriteFile(confDir + "/symmetric-server.properties", server);
  WriteFile(confDir + "/sym_service.conf", wrapper);
}

// For /opt/s this gives "/opt/s/bin/sym_service" init "/opt/s/conf/sym_service.conf". Both paths
// must be quoted: discovery looks for the word init together with the quotes on either side of it.
std::string InitCommand(const std::string& install) {
  return "\"" + install + "/bin/sym_service\" init \"" + install + "/conf/sym_service.conf\"";
}

// Names of a folder's entries in the order the file system lists them.
std::vector<std::string> ListingOrder(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names = FolderEntryNames(folder);
  // The names are filtered but never sorted, because the caller compares positions. Hidden names
  // such as .hidden.properties stay, as only the ending is tested.
  std::erase_if(names, [&suffix](const std::string& n) { return !n.ends_with(suffix); });
  return names;
}

// Gives each test its own unit folder. The member order matters: unitPath_ is built from dir_, so
// dir_ must be declared first, and it is then destroyed last.
class DiscoveryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs even when an ASSERT has ended the test early, so entries cannot leak into the next one.
    SYMDSInfosList.clear();
    DossierInfosList.clear();
  }
  TempDir dir_;
  ScopedUnitPath unitPath_{dir_ / "units"};
};

}  // namespace

TEST_F(DiscoveryTest, NoServiceGivesTwoEmptyLists) {
  fs::create_directories(dir_ / "units");
  // Starting with two blank entries shows that the calls drop old content; with lists already
  // empty the test would pass even if nothing were cleared.
  SYMDSInfosList.resize(2);
  DossierInfosList.resize(2);
  ListSymDSServices();
  ListDossiers();
  EXPECT_TRUE(SYMDSInfosList.empty());
  EXPECT_TRUE(DossierInfosList.empty());
}

// Six units are written and two must be listed. A unit qualifies by its exact description, must
// not be masked, and must not be a template.
TEST_F(DiscoveryTest, ListsEnabledAndStoppedServicesButNotDisabledOrOthers) {
  SymdsStandInOptions manual;
  manual.enabled = false;
  manual.http = 32000;
  MakeSymdsStandIn(dir_ / "symA", dir_ / "units", "symA", {{"kova_a", "/srv/bases/A.IB"}});
  MakeSymdsStandIn(dir_ / "symB", dir_ / "units", "symB", {}, manual);
  MakeSymdsStandIn(dir_ / "symC", dir_ / "units", "symC", {});
  // create_symlink fails on an existing path, so the real unit has to go first.
  fs::remove(dir_ / "units/symC.service");
  fs::create_symlink("/dev/null", dir_ / "units/symC.service");  // masked: disabled
  // These three have a valid command line, so only the description or the name can exclude them: a
  // longer text, another letter case, and a template name ending in @ that stands for no concrete
  // service.
  WriteService(dir_, "other", InitCommand(dir_ / "symA"), "Database Synchronization 2");
  WriteService(dir_, "lower", InitCommand(dir_ / "symA"), "database synchronization");
  WriteService(dir_, "tmpl@", InitCommand(dir_ / "symA"));

  ListSymDSServices();
  ASSERT_EQ(SYMDSInfosList.size(), 2u);
  const TSYMDSInfos& a = SYMDSInfosList[0];
  EXPECT_EQ(a.ServiceName, "symA");
  EXPECT_EQ(a.PathName, InitCommand(dir_ / "symA"));
  EXPECT_EQ(a.ConfigFile, dir_ / "symA/conf/sym_service.conf");
  EXPECT_EQ(a.ConfigDir, dir_ / "symA/conf");
  EXPECT_EQ(a.Directory, dir_ / "symA");
  EXPECT_EQ(a.StartMode, "Auto");
  EXPECT_EQ(a.http, 31415);
  EXPECT_EQ(a.https, 31417);
  EXPECT_EQ(a.jmxhttp, 31416);
  EXPECT_EQ(a.jmxagent, 31418);
  EXPECT_EQ(a.Version, "");
  // With systemd running, the state depends on what the host's own manager knows of symA, so fixed
  // values can be expected only without it.
  if (!SystemdRuns()) {
    EXPECT_EQ(a.State, "Unknown");
    EXPECT_EQ(a.Status, "OK");
  }
  EXPECT_EQ(SYMDSInfosList[1].ServiceName, "symB");
  EXPECT_EQ(SYMDSInfosList[1].StartMode, "Manual");
  EXPECT_EQ(SYMDSInfosList[1].http, 32000);
}

TEST_F(DiscoveryTest, ConfigFileIsTakenFromTheInitMarker) {
  // The blank in the folder name matters: cutting the command line at blanks would break both
  // paths.
  std::string install = dir_ / "Sym Server";
  WriteConf(install + "/conf", "http.port=1\n", "");
  // The marker closes the quoted wrapper path and opens the configuration path.
  WriteService(dir_, "sym",
               "\"" + install + "/bin/sym_service\" init \"" + install + "/conf/sym_service.conf\"");
  ListSymDSServices();
  ASSERT_EQ(SYMDSInfosList.size(), 1u);
  EXPECT_EQ(SYMDSInfosList[0].ConfigFile, install + "/conf/sym_service.conf");
  EXPECT_EQ(SYMDSInfosList[0].ConfigDir, install + "/conf");
  EXPECT_EQ(SYMDSInfosList[0].Directory, install);
  EXPECT_EQ(SYMDSInfosList[0].http, 1);
  // The wrapper file is empty, so no agent port is found and the field is 0.
  EXPECT_EQ(SYMDSInfosList[0].jmxagent, 0);
}

// The port is the run of digits after the prefix: 9999x gives 9999, while 314189 and 65536 exceed
// 65535 and give 0 rather than a shortened number. Numbered keys are read from 1 until one is
// missing, and a later port replaces an earlier one, so 11111 then 22222 gives 22222. Key case is
// ignored, but a blank before the equals sign makes it another key.
TEST_F(DiscoveryTest, JmxAgentPortPositionsAndNumberedKeys) {
  const std::string prefix = "-Dcom.sun.management.jmxremote.port=";
  struct Case {
    std::string wrapper;
    int port;
  } cases[] = {
      {"wrapper.java.additional.1=" + prefix + "31418\n", 31418},
      // The digits after the prefix, wherever the option stands.
      {"wrapper.java.additional.1=-Xmx1g " + prefix + "31418\n", 31418},
      {"wrapper.java.additional.1=-Xmx1g " + prefix + "31418 -Dother=1\n", 31418},
      {"wrapper.java.additional.1=" + prefix + "9999\n", 9999},
      {"wrapper.java.additional.1=" + prefix + "9999x\n", 9999},
      {"wrapper.java.additional.1=" + prefix + "314189\n", 0},  // no port
      {"wrapper.java.additional.1=" + prefix + "65536\n", 0},
      {"wrapper.java.additional.1=" + prefix + "65535\n", 65535},
      {"wrapper.java.additional.1=" + prefix + "\n", 0},
      {"wrapper.java.additional.1=" + prefix + "abcde\n", 0},
      {"wrapper.java.additional.1=-Xms64m\nwrapper.java.additional.2=-Xmx1g\n"
       "wrapper.java.additional.4=" +
           prefix + "31418\n",
       0},  // 3 is missing: 4 is never examined
      {"wrapper.java.additional.1=" + prefix + "11111\nwrapper.java.additional.2=" + prefix + "22222\n",
       22222},
      {"WRAPPER.JAVA.ADDITIONAL.1=" + prefix + "31418\n", 31418},
      {"wrapper.java.additional.1 =" + prefix + "31418\n", 0},
  };
  std::string install = dir_ / "sym";
  WriteService(dir_, "sym", InitCommand(install));
  // One unit serves all cases; only its configuration is rewritten. The size check also shows that
  // repeated calls replace the list instead of growing it.
  for (const auto& c : cases) {
    WriteConf(install + "/conf", "", c.wrapper);
    ListSymDSServices();
    ASSERT_EQ(SYMDSInfosList.size(), 1u);
    EXPECT_EQ(SYMDSInfosList[0].jmxagent, c.port) << c.wrapper;
  }
}

TEST_F(DiscoveryTest, UnreadableConfigurationFailsAndKeepsEarlierEntries) {
  MakeSymdsStandIn(dir_ / "a", dir_ / "units", "a", {});
  MakeSymdsStandIn(dir_ / "b", dir_ / "units", "b", {});
  fs::remove(dir_ / "b/conf/symmetric-server.properties");
  EXPECT_THROW(ListSymDSServices(), kova::Error);
  // The entry for b is present although reading its files failed: it joins the list before they
  // are read, so after an exception the last entry may be only partly filled.
  ASSERT_EQ(SYMDSInfosList.size(), 2u);
  EXPECT_EQ(SYMDSInfosList[0].http, 31415);

  // A configuration file that cannot be opened as a file.
  MakeSymdsStandIn(dir_ / "b", dir_ / "units", "b", {});
  fs::remove(dir_ / "b/conf/sym_service.conf");
  // A folder in the file's place fails to read even for root, whom file permissions would not
  // stop.
  fs::create_directory(dir_ / "b/conf/sym_service.conf");
  EXPECT_THROW(ListSymDSServices(), kova::Error);
}

TEST_F(DiscoveryTest, CommandLineWithoutTheMarkerFails) {
  MakeSymdsStandIn(dir_ / "sym", dir_ / "units", "sym", {});
  WriteService(dir_, "sym", dir_ / "sym/bin/sym_service init \"" + dir_ / "sym/conf/sym_service.conf\"");
  EXPECT_THROW(ListSymDSServices(), kova::Error);
}

TEST_F(DiscoveryTest, EngineFilesGiveDossiersInListingOrder) {
  MakeSymdsStandIn(dir_ / "a", dir_ / "units", "a",
                   {{"kova_shop", "/srv/bases/SHOP.IB"}, {"kova_lyon", "/srv/bases/LYON.IB"}});
  MakeSymdsStandIn(dir_ / "b", dir_ / "units", "b", {{"kova_shop", "/srv/bases/SHOP.IB"}});
  MakeSymdsStandIn(dir_ / "c", dir_ / "units", "c", {});
  fs::remove_all(dir_ / "c/engines");  // a service without engine folder contributes nothing
  // Hidden files count as engines, and the path after host h is x. The .txt file is skipped for
  // its ending, while the empty .properties file still yields an entry with an empty name.
  WriteFile(dir_ / "a/engines/.hidden.properties",
            "engine.name=kova_hidden\ndb.url=jdbc:firebirdsql://h/x\n");
  WriteFile(dir_ / "a/engines/notes.txt", "engine.name=nope\n");
  WriteFile(dir_ / "a/engines/empty.properties", "");

  ListSymDSServices();
  ListDossiers();
  auto order = ListingOrder(dir_ / "a/engines", ".properties");
  ASSERT_EQ(order.size(), 4u);
  // Four entries come from a (shop, lyon, hidden, empty), one from b and none from c.
  ASSERT_EQ(DossierInfosList.size(), 5u);
  for (size_t i = 0; i < order.size(); ++i) {
    const TDossierInfos& d = DossierInfosList[i];
    EXPECT_EQ(d.ServiceName, "a");
    EXPECT_EQ(d.PropertiesFile, dir_ / "a/engines/" + order[i]);
    // Listing leaves the port and folder unset; they are filled only when SetSymDir is called.
    EXPECT_EQ(d.HTTPPort, 0);
    EXPECT_EQ(d.SymDir, "");
    EXPECT_EQ(d.BAS_IDENT, 0);
    EXPECT_FALSE(d.Isok);
    if (order[i] == "kova_shop.properties") {
      EXPECT_EQ(d.DatabaseFile, "/srv/bases/SHOP.IB");
    }
    if (order[i] == "kova_lyon.properties") {
      EXPECT_EQ(d.Nom, "kova_lyon");
    }
    if (order[i] == ".hidden.properties") {
      EXPECT_EQ(d.DatabaseFile, "x");
    }
    if (order[i] == "empty.properties") {
      EXPECT_EQ(d.Nom, "");
    }
  }
  // The same database served by two services: one entry per service.
  EXPECT_EQ(DossierInfosList[4].ServiceName, "b");
  EXPECT_EQ(DossierInfosList[4].DatabaseFile, "/srv/bases/SHOP.IB");
  // Finds service b in SYMDSInfosList and takes its folder and HTTP port, so that list must still
  // hold the services.
  DossierInfosList[4].SetSymDir();
  EXPECT_EQ(DossierInfosList[4].SymDir, dir_ / "b");
  EXPECT_EQ(DossierInfosList[4].HTTPPort, 31415);
}

TEST_F(DiscoveryTest, UnreadableEngineFileFailsAndKeepsEarlierEntries) {
  MakeSymdsStandIn(dir_ / "a", dir_ / "units", "a", {{"kova_shop", "/srv/bases/SHOP.IB"}});
  MakeSymdsStandIn(dir_ / "b", dir_ / "units", "b", {});
  fs::create_directory(dir_ / "b/engines/broken.properties");
  ListSymDSServices();
  EXPECT_THROW(ListDossiers(), kova::Error);
  ASSERT_EQ(DossierInfosList.size(), 2u);
  EXPECT_EQ(DossierInfosList[0].Nom, "kova_shop");
  // As with services, the entry is added with its path before the file is read, so the last entry
  // names the file that failed.
  EXPECT_EQ(DossierInfosList[1].PropertiesFile, dir_ / "b/engines/broken.properties");
}
