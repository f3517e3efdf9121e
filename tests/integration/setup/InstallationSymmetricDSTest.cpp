// Installation and removal of the replication server, with the stand-in
// installer (a fake Java runtime that lays out the tree), stand-in unit
// folders and fake systemctl/ufw/nft that record their argument vectors.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "SetupHost.h"
#include "data/SymDSSetup.h"
#include "platform/Resources.h"
#include "platform/Settings.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::ReadFile;
using test::RecordLine;
using test::SetupHost;

// The fixture gives each test the same service description and a view of the recorded calls; each
// test builds its own SetupHost, so records and folders never carry over. SetUp skips the whole
// group without root. The polkit rule test at the end uses plain TEST because it launches no
// elevated program, so it still runs for an ordinary user.
class InstallationSymmetricDSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer runs through the elevated launch: as root it runs directly.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the elevated launch would go through sudo)";
  }

  // The four ports are contiguous, with http the lowest and agent the highest, so the firewall
  // tests can expect one range, 31415 to 31418. Changing a port here also changes those ranges and
  // the 31418 looked for in the answer file.
  TSymmetricDS Sym(const SetupHost& host, bool isLame) const {
    TSymmetricDS sym;
    sym.Nom = "KOVA_PARIS";
    sym.Repertoire = host / "Sym DS & Co";  // a blank and an XML special character
    sym.http = 31415;
    sym.https = 31417;
    sym.jmx = 31416;
    sym.agent = 31418;
    sym.memory = 2048;
    sym.IsLame = isLame;
    return sym;
  }

  // The recorded lines, without the detached firewall line (its time is its own).
  static std::vector<RecordLine> Sequential(const SetupHost& host) {
    std::vector<RecordLine> lines;
    // front() needs a non-empty line, which Record() guarantees by storing at least one field for
    // every line, even a blank one.
    for (auto& line : host.Record())
      if (line.front() != "ufw" && line.front() != "nft") lines.push_back(line);
    return lines;
  }

  TDataMod dataMod_;
};

TEST_F(InstallationSymmetricDSTest, CentralSiteInstallation) {
  SetupHost host;
  const TSymmetricDS sym = Sym(host, true);
  const std::string dir = sym.Repertoire;
  // ASSERT ends the test here on failure, since everything below reads files that the installation
  // should have produced.
  ASSERT_TRUE(InstallationSymmetricDS(dataMod_, sym, true));

  // The installer got the answer file with its placeholders filled, escaped for XML.
  const std::string answer = ReadFile(dir + "/master-autoinstall.xml");
  EXPECT_NE(answer.find("<installpath>" + host.Root() + "/Sym DS &amp; Co</installpath>"), std::string::npos);
  EXPECT_NE(answer.find("value=\"31418\""), std::string::npos);
  EXPECT_NE(answer.find("<programGroup>KOVA_PARIS</programGroup>"), std::string::npos);
  // A remaining percent sign means a placeholder was not filled. This works only while neither the
  // template nor the values put in it hold a literal one.
  EXPECT_EQ(answer.find('%'), std::string::npos) << answer;

  // SetupHost's constructor has pointed this global at the fixture runtime, so it must be read
  // while host is alive.
  const std::string javaPath = HostVGSE.JavaPath;
  std::vector<RecordLine> expected = {
      {"java", "cwd=" + dir, "-jar", dir + "/symmetric-pro-3.7.36-setup.jar",
       dir + "/master-autoinstall.xml"},
      {"sym_service", "cwd=" + dir + "/bin", "install"},
      {"systemctl", "disable", "KOVA_PARIS"},
      {"systemctl", "start", "KOVA_PARIS"},
  };
  // Comparing whole vectors checks the order, the number of calls and each argument, so an extra
  // or repeated call fails too.
  EXPECT_EQ(Sequential(host), expected);
  // The firewall command runs detached and may record its line after the installation has
  // returned, hence the wait instead of a direct look at the record.
  auto ufw = host.WaitFor("ufw");
  ASSERT_TRUE(ufw);
  EXPECT_EQ(*ufw, (RecordLine{"ufw", "allow", "in", "proto", "tcp", "to", "any", "port", "31415:31418",
                              "comment", "KOVA_PARIS"}));

  // bin/setenv runs our Java whatever JAVA_HOME says; the wrapper's settings.
  std::string output;
  // With sh -c, the argument after the script becomes $0. The path, with its blank and ampersand,
  // is therefore sourced without being spliced into shell text, and printf adds no newline to the
  // output compared below.
  ASSERT_EQ(test::RunProgram({"/bin/sh", "-c", ". \"$0\" && printf %s \"$SYM_JAVA\"", dir + "/bin/setenv"},
                             &output, {"JAVA_HOME=/elsewhere"}),
            0)
      << output;
  EXPECT_EQ(output, javaPath + "/bin/java");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/bin/setenv").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // still a script that can be run

  const std::string conf = ReadFile(dir + "/conf/sym_service.conf");
  EXPECT_NE(conf.find("wrapper.java.command=java/bin/java\n"), std::string::npos);
  // Two and three lines after the line of entry 3.
  EXPECT_NE(
      conf.find("wrapper.java.additional.3=-Djava.io.tmpdir=tmp\n\n"
                "wrapper.java.additional.4=-Dfile.encoding=ISO8859_15\n"
                "wrapper.java.additional.5=-XX:-UseGCOverheadLimit\n# Initial Java Heap Size (in MB)\n"),
      std::string::npos)
      << conf;
  // The single memory value, 2048, is expected as both the initial and the maximum heap size.
  EXPECT_NE(conf.find("wrapper.java.initmemory=2048\n"), std::string::npos);
  EXPECT_NE(conf.find("wrapper.java.maxmemory=2048\n"), std::string::npos);
  EXPECT_NE(conf.find("wrapper.ntservice.starttype=manual\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/conf/symmetric.properties"), "initial.load.concat.csv.in.sql.enabled=true\n");

  // The database pieces: the UDF beside the quoted server folder, the driver jar.
  EXPECT_EQ(ReadFile(host / "Fire Bird/UDF/sym_udf.so"), "stand-in UDF library\n");
  EXPECT_EQ(ReadFile(dir + "/lib/jaybird.jar"), "stand-in JDBC driver\n");
  // The driver must be stored under the fixed name only, without a second copy under its versioned
  // name.
  EXPECT_FALSE(FileExists(dir + "/lib/jaybird-3.0.12.jar"));
  // The grants script belongs to the store installation alone, as the next test shows.
  EXPECT_FALSE(FileExists(dir + "/grants.sql"));

  const std::string rule = ReadFile(host.PolkitDir() + "/60-kovasplit-KOVA_PARIS.rules");
  EXPECT_NE(rule.find("action.lookup(\"unit\") == \"KOVA_PARIS.service\""), std::string::npos) << rule;
}

TEST_F(InstallationSymmetricDSTest, StoreInstallationWritesGrantsAndOpensNothing) {
  SetupHost::Options options;
  // The constructor replaces %root% with the temporary folder, so the library is expected under
  // firebird/UDF rather than the default host's Fire Bird/UDF.
  options.firebirdExecStart = "%root%/firebird/bin/fbguard -daemon -forever";  // unquoted form
  SetupHost host(options);
  const TSymmetricDS sym = Sym(host, false);
  ASSERT_TRUE(InstallationSymmetricDS(dataMod_, sym, false));

  // The written file must match the embedded resource byte for byte. The result of FindResource is
  // dereferenced directly, so the resource has to exist.
  EXPECT_EQ(ReadFile(sym.Repertoire + "/grants.sql"), std::string(*FindResource("grants")));
  EXPECT_EQ(ReadFile(host / "firebird/UDF/sym_udf.so"), "stand-in UDF library\n");
  const std::string conf = ReadFile(sym.Repertoire + "/conf/sym_service.conf");
  EXPECT_NE(conf.find("wrapper.ntservice.starttype=auto\n"), std::string::npos);  // as installed
  for (const auto& line : host.Record()) {
    EXPECT_NE(line.front(), "ufw");
    EXPECT_NE(line.front(), "systemctl") << "a store's start type and state are left alone";
  }
  // Two lines in all, so any further recorded program fails the test even if the loop above does
  // not name it.
  EXPECT_EQ(host.Record().size(), 2u);  // the installer and the service registration
}

TEST_F(InstallationSymmetricDSTest, ExistingInstallerStopsBeforeAnythingElse) {
  SetupHost host;
  const TSymmetricDS sym = Sym(host, true);
  fs::create_directories(sym.Repertoire);
  // A jar already in place is what makes the installation refuse. Its odd content lets the last
  // check prove that it was not overwritten.
  test::WriteFile(sym.Repertoire + "/symmetric-pro-3.7.36-setup.jar", "left by an earlier run");

  EXPECT_FALSE(InstallationSymmetricDS(dataMod_, sym, true));
  EXPECT_TRUE(host.Record().empty());
  EXPECT_FALSE(FileExists(sym.Repertoire + "/master-autoinstall.xml"));
  EXPECT_EQ(ReadFile(sym.Repertoire + "/symmetric-pro-3.7.36-setup.jar"), "left by an earlier run");
}

TEST_F(InstallationSymmetricDSTest, MissingDatabasePiecesFailTheInstallation) {
  struct Case {
    const char* what;
    SetupHost::Options options;
  };
  SetupHost::Options noUnit;
  // An empty ExecStart makes SetupHost write no unit file at all, so there is no server folder to
  // find.
  noUnit.firebirdExecStart = "";
  SetupHost::Options noDriver;
  noDriver.driverPattern = "/nonexistent/jaybird*.jar";
  // Each pass builds a fresh host, so the second case starts with an empty record and no tree left
  // by the first.
  for (const Case& c : {Case{"no database server unit", noUnit}, Case{"no JDBC driver", noDriver}}) {
    SetupHost host(c.options);
    const TSymmetricDS sym = Sym(host, true);
    EXPECT_FALSE(InstallationSymmetricDS(dataMod_, sym, true)) << c.what;
    // Stopped before the wrapper's second edit and the service start.
    const std::string conf = ReadFile(sym.Repertoire + "/conf/sym_service.conf");
    // Entry 4 is added by the second edit, so its absence shows that the failure came before that
    // edit.
    EXPECT_EQ(conf.find("wrapper.java.additional.4"), std::string::npos) << c.what;
    // Only the start is ruled out; other commands may well have been recorded before the failure.
    for (const auto& line : host.Record())
      EXPECT_NE(line, (RecordLine{"systemctl", "start", "KOVA_PARIS"})) << c.what;
  }
}

TEST_F(InstallationSymmetricDSTest, UninstallRunsTheUninstallerAndRemovesTheUnit) {
  SetupHost host;
  const TSymmetricDS sym = Sym(host, true);
  // The unit file is created by hand because no installation runs in this test, and its removal is
  // checked at the end.
  test::WriteFile(host.UnitDir() + "/KOVA_PARIS.service", "[Service]\nExecStart=/bin/true\n");

  EXPECT_TRUE(DesInstallationSymmetricDS(dataMod_, sym));
  std::string programFolder = ExecutableFolder();
  programFolder.pop_back();  // the stand-in records pwd, without the final "/"
  std::vector<RecordLine> expected = {
      {"java", "cwd=" + programFolder, "-jar", sym.Repertoire + "/Uninstaller/Uninstaller.jar"},
      {"systemctl", "disable", "KOVA_PARIS"},
      {"systemctl", "daemon-reload"},
  };
  // The full record is compared, not Sequential(), so a firewall call would fail here as well. The
  // reload comes last because systemd keeps a deleted unit loaded until it rereads its files.
  EXPECT_EQ(host.Record(), expected);
  EXPECT_FALSE(FileExists(host.UnitDir() + "/KOVA_PARIS.service"));
}

TEST_F(InstallationSymmetricDSTest, FirewallFallsBackToNft) {
  if (FileExists("/usr/sbin/ufw") || FileExists("/sbin/ufw")) GTEST_SKIP() << "ufw is installed on this host";
  SetupHost::Options options;
  options.withUfw = false;
  SetupHost host(options);
  OpenFireWall(dataMod_, Sym(host, true));
  auto nft = host.WaitFor("nft");
  ASSERT_TRUE(nft);
  // nft writes a port range with a hyphen where ufw uses a colon. The quotes are part of the
  // comment argument, because nft parses its arguments as one text in its own grammar.
  EXPECT_EQ(*nft, (RecordLine{"nft", "add", "rule", "inet", "filter", "input", "tcp", "dport", "31415-31418",
                              "accept", "comment", "\"KOVA_PARIS\""}));
}

TEST_F(InstallationSymmetricDSTest, UnfitServiceNamesOpenAndWriteNothing) {
  SetupHost host;
  TSymmetricDS sym = Sym(host, true);
  // Placed inside nft's quoted comment, this name would close the string and add a second command,
  // flush ruleset. The name passed to UpdateServiceACL below has slashes, which would lead a rule
  // file out of the polkit folder.
  sym.Nom = "x\" ; flush ruleset ; \"";
  OpenFireWall(dataMod_, sym);
  UpdateServiceACL(dataMod_, "../../etc/evil");
  ::usleep(200 * 1000);  // a launch, had there been one, would have recorded by now
  EXPECT_TRUE(host.Record().empty());
  EXPECT_TRUE(fs::is_empty(host.PolkitDir()));
}

// The rule is run the way polkit runs it (a JavaScript function given each
// action): start, stop and restart of this unit only.
TEST(UpdateServiceACL, PolkitRuleLetsUsersStartAndStopThisUnitOnly) {
  if (!FileExists("/usr/bin/node")) GTEST_SKIP() << "no JavaScript engine to run the rule";
  SetupHost host;
  TDataMod dataMod;
  UpdateServiceACL(dataMod, "KOVA_PARIS");
  // The script supplies a minimal polkit object whose addRule keeps the rule function, evaluates
  // the rule file, then puts six questions to it. String() turns an undefined answer into
  // printable text.
  const std::string script =
      "const fs = require('fs'); let rule;"
      "const polkit = {addRule: f => { rule = f; }, Result: {YES: 'yes'}};"
      "eval(fs.readFileSync(process.argv[1], 'utf8'));"
      "const ask = (id, unit, verb) => String(rule({id, lookup: k => ({unit, verb})[k]}, {user: 'bob'}));"
      "const units = 'org.freedesktop.systemd1.manage-units';"
      "console.log([ask(units, 'KOVA_PARIS.service', 'start'), ask(units, 'KOVA_PARIS.service', 'stop'),"
      "  ask(units, 'KOVA_PARIS.service', 'restart'), ask(units, 'KOVA_PARIS.service', 'reload'),"
      "  ask(units, 'KOVA_LYON.service', 'start'), ask('org.freedesktop.systemd1.manage-unit-files',"
      "  'KOVA_PARIS.service', 'start')].join(' '));";
  std::string output;
  // With node -e, the first argument after the script is process.argv[1], which is how the rule
  // file's path arrives.
  ASSERT_EQ(
      test::RunProgram({"/usr/bin/node", "-e", script, host.PolkitDir() + "/60-kovasplit-KOVA_PARIS.rules"},
                       &output),
      0)
      << output;
  // The three refusals are the reload verb, another unit and another action id. Undefined means
  // the rule gives no decision, so polkit goes on to its other rules.
  EXPECT_EQ(output, "yes yes yes undefined undefined undefined\n");
}

}  // namespace
}  // namespace kova
